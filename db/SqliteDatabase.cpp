#include "db/SqliteDatabase.h"

#include <map>
#include <vector>

#include "db/Guarded.h"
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

dao::DbStatus SqliteDatabase::OpenRow(std::string_view table_name, std::string_view bookmark,
                                      std::unique_ptr<dao::Recordset>& out) {
    return guarded([&]() -> dao::DbStatus {
        if (!connected()) return closed_status();
        TableInfo table;
        if (auto status = connection_->table_info(table_name, table); !status) return status;
        if (table.is_view) return {dao::DbError::NotUpdatable, "a view has no rows of its own"};
        std::vector<dao::Value> key;
        std::string rowids = "SELECT rowid FROM " + quote_name(table.name);
        if (bookmark.empty()) {
            rowids += " WHERE 0";
        } else {
            if (bookmark.size() > 19 ||
                bookmark.find_first_not_of("-0123456789") != std::string_view::npos)
                return {dao::DbError::BadValue, "not a bookmark of this database"};
            key.emplace_back(std::int64_t{std::stoll(std::string(bookmark))});
            rowids += " WHERE rowid = ?";
        }
        std::vector<int> visible = all_columns(table);
        return SqliteRecordset::open_keyset(connection_, std::move(table), std::move(visible),
                                            rowids, key, false, out);
    });
}

}  // namespace sandpiper::db
