#include "db/SqliteDatabase.h"

#include <vector>

#include "db/SqliteRecordset.h"
#include "remote/AsciiText.h"

namespace sandpiper::db {
namespace {

std::vector<int> all_columns(const TableInfo& table) {
    std::vector<int> visible;
    for (std::size_t i = 0; i < table.columns.size(); ++i) visible.push_back(static_cast<int>(i));
    return visible;
}

}  // namespace

dao::DbStatus SqliteDatabase::OpenRecordset(std::string_view source, int type,
                                            std::unique_ptr<dao::Recordset>& out,
                                            std::span<const dao::Value> params) {
    return guarded([&]() -> dao::DbStatus {
        if (!connection_ || !connection_->is_open()) return closed_status();
        if (type != dao::dbOpenDefault && type != dao::dbOpenTable && type != dao::dbOpenDynaset &&
            type != dao::dbOpenSnapshot) {
            return {dao::DbError::BadValue, "unknown recordset type " + std::to_string(type)};
        }
        const bool read_only = type == dao::dbOpenSnapshot;
        std::string name;
        if (is_table_name(source, name)) {
            if (!params.empty()) return {dao::DbError::Syntax, "a table takes no parameters"};
            return open_table(name, read_only, out);
        }
        return open_query(source, params, read_only, out);
    });
}

dao::DbStatus SqliteDatabase::Execute(std::string_view statement) {
    return guarded([&]() -> dao::DbStatus {
        if (!connection_ || !connection_->is_open()) return closed_status();
        std::map<std::string, TableInfo> tables;
        Translation translation;
        if (auto status = translate_statement(statement, lookup(tables), translation); !status) {
            return status;
        }
        if (translation.is_select) {
            return {dao::DbError::Syntax, "a SELECT query is opened, not executed"};
        }
        if (translation.parameter_count > 0) {
            return {dao::DbError::Syntax, "an executed statement takes no parameters"};
        }
        return connection_->run(translation.sql);
    });
}

void SqliteDatabase::Close() {
    if (connection_) connection_->close();
    connection_.reset();
}

// Table descriptions for the translation, read once per statement.
TableLookup SqliteDatabase::lookup(std::map<std::string, TableInfo>& tables) {
    return [this, &tables](std::string_view table) -> const TableInfo* {
        const std::string key = lower_ascii(table);
        auto it = tables.find(key);
        if (it == tables.end()) {
            TableInfo info;
            if (!connection_->table_info(table, info).ok()) return nullptr;
            it = tables.emplace(key, std::move(info)).first;
        }
        return &it->second;
    };
}

dao::DbStatus SqliteDatabase::open_table(const std::string& name, bool read_only,
                                         std::unique_ptr<dao::Recordset>& out) {
    TableInfo table;
    if (auto status = connection_->table_info(name, table); !status) return status;
    if (table.is_view) {
        return SqliteRecordset::open_copy(connection_, "SELECT * FROM " + quote_name(table.name),
                                          {}, out);
    }
    std::vector<int> visible = all_columns(table);
    const std::string rowids = "SELECT rowid FROM " + quote_name(table.name);
    return SqliteRecordset::open_keyset(connection_, std::move(table), std::move(visible), rowids,
                                        {}, read_only, out);
}

dao::DbStatus SqliteDatabase::open_query(std::string_view query, std::span<const dao::Value> params,
                                         bool read_only, std::unique_ptr<dao::Recordset>& out) {
    std::map<std::string, TableInfo> tables;
    Translation translation;
    if (auto status = translate_statement(query, lookup(tables), translation); !status) {
        return status;
    }
    if (!translation.is_select) {
        return {dao::DbError::Syntax, "a recordset is opened on a table or a SELECT query"};
    }
    if (static_cast<std::size_t>(translation.parameter_count) != params.size()) {
        return {dao::DbError::Syntax,
                "the query takes " + std::to_string(translation.parameter_count) + " parameters, " +
                    std::to_string(params.size()) + " given"};
    }
    // A query over one table is a set of that table's rows, which can be changed.
    if (const auto& single = translation.single_table) {
        const TableInfo* table = lookup(tables)(single->table);
        if (table && !table->is_view) {
            std::vector<int> visible =
                single->columns.empty() ? all_columns(*table) : std::vector<int>{};
            bool all_found = true;
            for (const std::string& column : single->columns) {
                const int index = table->index_of(column);
                if (index < 0) all_found = false;
                visible.push_back(index);
            }
            if (all_found) {
                return SqliteRecordset::open_keyset(connection_, *table, std::move(visible),
                                                    single->rowid_sql, params, read_only, out);
            }
        }
    }
    return SqliteRecordset::open_copy(connection_, translation.sql, params, out);
}

}  // namespace sandpiper::db
