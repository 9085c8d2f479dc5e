#include "db/PgDatabase.h"

#include <vector>

#include "db/PgRecordset.h"
#include "db/SqliteConnection.h"
#include "remote/AsciiText.h"

namespace sandpiper::db {
namespace {

std::vector<int> all_columns(const TableInfo& table) {
    std::vector<int> visible;
    for (std::size_t i = 0; i < table.columns.size(); ++i) visible.push_back(static_cast<int>(i));
    return visible;
}

}  // namespace

dao::DbStatus PgDatabase::OpenRecordset(std::string_view source, int type,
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

dao::DbStatus PgDatabase::Execute(std::string_view statement) {
    return guarded([&]() -> dao::DbStatus {
        if (!connection_ || !connection_->is_open()) return closed_status();
        std::map<std::string, PgTable> tables;
        Translation translation;
        if (auto status =
                translate_statement(statement, lookup(tables), translation, Dialect::Postgres);
            !status) {
            return status;
        }
        if (translation.is_select) {
            return {dao::DbError::Syntax, "a SELECT query is opened, not executed"};
        }
        if (translation.parameter_count > 0) {
            return {dao::DbError::Syntax, "an executed statement takes no parameters"};
        }
        return connection_->run_alone(translation.sql);
    });
}

void PgDatabase::Close() {
    if (connection_) connection_->close();
    connection_.reset();
}

dao::DbStatus PgDatabase::BeginTrans() {
    if (!connection_ || !connection_->is_open()) return closed_status();
    return connection_->begin();
}

dao::DbStatus PgDatabase::CommitTrans() {
    if (!connection_ || !connection_->is_open()) return closed_status();
    return connection_->commit();
}

void PgDatabase::Rollback() {
    if (connection_) connection_->rollback();
}

dao::DbStatus PgDatabase::LockTable(std::string_view table) {
    return guarded([&]() -> dao::DbStatus {
        if (!connection_ || !connection_->is_open()) return closed_status();
        if (!connection_->in_transaction()) {
            return {dao::DbError::NotEditing, "a table is locked inside a transaction"};
        }
        PgTable info;
        if (auto status = connection_->table_info(table, info); !status) return status;
        // EXCLUSIVE conflicts with the row locks of a claim and with every change, not with
        // plain reads. Surveys in flight may take as long as their hosts' deadlines, so this
        // one wait is longer than the session's usual one.
        if (auto status = connection_->run("SET LOCAL lock_timeout = '15min'"); !status) {
            return status;
        }
        return connection_->run("LOCK TABLE " + quote_name(info.info.name) + " IN EXCLUSIVE MODE");
    });
}

// Table descriptions for the translation, read once per statement.
TableLookup PgDatabase::lookup(std::map<std::string, PgTable>& tables) {
    return [this, &tables](std::string_view table) -> const TableInfo* {
        const std::string key = lower_ascii(table);
        auto it = tables.find(key);
        if (it == tables.end()) {
            PgTable info;
            if (!connection_->table_info(table, info).ok()) return nullptr;
            it = tables.emplace(key, std::move(info)).first;
        }
        return &it->second.info;
    };
}

dao::DbStatus PgDatabase::open_table(const std::string& name, bool read_only,
                                     std::unique_ptr<dao::Recordset>& out) {
    PgTable table;
    if (auto status = connection_->table_info(name, table); !status) return status;
    const std::string quoted = quote_name(table.info.name);
    if (table.info.is_view)
        return PgRecordset::open_copy(connection_, "SELECT * FROM " + quoted, {}, out);
    std::vector<int> visible = all_columns(table.info);
    const std::string keys = "SELECT " + table.key_expression() + " FROM " + quoted + " ORDER BY " +
                             table.key_expression();
    return PgRecordset::open_keyset(connection_, std::move(table), std::move(visible), keys, {},
                                    read_only, out);
}

dao::DbStatus PgDatabase::open_query(std::string_view query, std::span<const dao::Value> params,
                                     bool read_only, std::unique_ptr<dao::Recordset>& out) {
    std::map<std::string, PgTable> tables;
    Translation translation;
    if (auto status = translate_statement(query, lookup(tables), translation, Dialect::Postgres);
        !status) {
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
        lookup(tables)(single->table);
        const auto it = tables.find(lower_ascii(single->table));
        if (it != tables.end() && !it->second.info.is_view) {
            const PgTable& table = it->second;
            std::vector<int> visible =
                single->columns.empty() ? all_columns(table.info) : std::vector<int>{};
            bool all_found = true;
            for (const std::string& column : single->columns) {
                const int index = table.info.index_of(column);
                if (index < 0) all_found = false;
                visible.push_back(index);
            }
            if (all_found) {
                std::string keys = "SELECT " + table.key_expression() + " " + single->from_sql;
                if (!single->ordered) keys += " ORDER BY " + table.key_expression();
                return PgRecordset::open_keyset(connection_, table, std::move(visible), keys,
                                                params, read_only, out);
            }
        }
    }
    return PgRecordset::open_copy(connection_, translation.sql, params, out);
}

}  // namespace sandpiper::db
