#include "db/SqliteDatabase.h"

#include <map>
#include <vector>

#include "db/SqliteRecordset.h"

namespace sandpiper::db {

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
    if (auto status = translate_query(query, tables, params.size(), translation); !status) {
        return status;
    }
    // A query over one table is a set of that table's rows, which can be changed.
    if (const auto& single = translation.single_table) {
        const TableInfo* table = lookup(tables)(single->table);
        if (table && !table->is_view) {
            if (auto visible = shown_columns(*table, single->columns)) {
                return SqliteRecordset::open_keyset(connection_, *table, std::move(*visible),
                                                    single->rowid_sql, params, read_only, out);
            }
        }
    }
    return SqliteRecordset::open_copy(connection_, translation.sql, params, out);
}

}  // namespace sandpiper::db
