#include "db/JetDatabase.h"

#include "base/AsciiText.h"
#include "db/Guarded.h"
#include "db/PgConnection.h"
#include "db/SqliteConnection.h"

namespace sandpiper::db {
namespace {

const TableInfo& info_of(const TableInfo& table) {
    return table;
}

const TableInfo& info_of(const PgTable& table) {
    return table.info;
}

}  // namespace

template <class Connection, class Table>
dao::DbStatus JetDatabase<Connection, Table>::OpenRecordset(std::string_view source, int type,
                                                            std::unique_ptr<dao::Recordset>& out,
                                                            std::span<const dao::Value> params) {
    return guarded([&]() -> dao::DbStatus {
        if (!connected()) return closed_status();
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

template <class Connection, class Table>
dao::DbStatus JetDatabase<Connection, Table>::Execute(std::string_view statement) {
    return guarded([&]() -> dao::DbStatus {
        if (!connected()) return closed_status();
        std::map<std::string, Table> tables;
        Translation translation;
        if (auto status = translate_statement(statement, lookup(tables), translation, dialect_);
            !status) {
            return status;
        }
        if (translation.is_select) {
            return {dao::DbError::Syntax, "a SELECT query is opened, not executed"};
        }
        if (translation.parameter_count > 0) {
            return {dao::DbError::Syntax, "an executed statement takes no parameters"};
        }
        return run_action(translation.sql);
    });
}

template <class Connection, class Table>
void JetDatabase<Connection, Table>::Close() {
    if (connection_) connection_->close();
    connection_.reset();
}

template <class Connection, class Table>
TableLookup JetDatabase<Connection, Table>::lookup(std::map<std::string, Table>& tables) {
    return [this, &tables](std::string_view table) -> const TableInfo* {
        const std::string key = lower_ascii(table);
        auto it = tables.find(key);
        if (it == tables.end()) {
            Table info;
            if (!connection_->table_info(table, info).ok()) return nullptr;
            it = tables.emplace(key, std::move(info)).first;
        }
        return &info_of(it->second);
    };
}

template <class Connection, class Table>
dao::DbStatus JetDatabase<Connection, Table>::translate_query(std::string_view query,
                                                              std::map<std::string, Table>& tables,
                                                              std::size_t given, Translation& out) {
    if (auto status = translate_statement(query, lookup(tables), out, dialect_); !status) {
        return status;
    }
    if (!out.is_select) {
        return {dao::DbError::Syntax, "a recordset is opened on a table or a SELECT query"};
    }
    if (static_cast<std::size_t>(out.parameter_count) != given) {
        return {dao::DbError::Syntax, "the query takes " + std::to_string(out.parameter_count) +
                                          " parameters, " + std::to_string(given) + " given"};
    }
    return {};
}

template <class Connection, class Table>
std::vector<int> JetDatabase<Connection, Table>::all_columns(const TableInfo& table) {
    std::vector<int> visible;
    for (std::size_t i = 0; i < table.columns.size(); ++i) visible.push_back(static_cast<int>(i));
    return visible;
}

template <class Connection, class Table>
std::optional<std::vector<int>> JetDatabase<Connection, Table>::shown_columns(
    const TableInfo& table, const std::vector<std::string>& named) {
    if (named.empty()) return all_columns(table);
    std::vector<int> visible;
    for (const std::string& column : named) {
        const int index = table.index_of(column);
        if (index < 0) return std::nullopt;
        visible.push_back(index);
    }
    return visible;
}

template class JetDatabase<Connection, TableInfo>;
template class JetDatabase<PgConnection, PgTable>;

}  // namespace sandpiper::db
