#include "db/PgDatabase.h"

#include <map>
#include <vector>

#include "base/AsciiText.h"
#include "db/Guarded.h"
#include "db/PgRecordset.h"

namespace sandpiper::db {

dao::DbStatus PgDatabase::BeginTrans() {
    if (!connected()) return closed_status();
    return connection_->begin();
}

dao::DbStatus PgDatabase::CommitTrans() {
    if (!connected()) return closed_status();
    return connection_->commit();
}

void PgDatabase::Rollback() {
    if (connection_) connection_->rollback();
}

dao::DbStatus PgDatabase::LockTable(std::string_view table) {
    return guarded([&]() -> dao::DbStatus {
        if (!connected()) return closed_status();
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
    if (auto status = translate_query(query, tables, params.size(), translation); !status) {
        return status;
    }
    // A query over one table is a set of that table's rows, which can be changed.
    if (const auto& single = translation.single_table) {
        lookup(tables)(single->table);
        const auto it = tables.find(lower_ascii(single->table));
        if (it != tables.end() && !it->second.info.is_view) {
            const PgTable& table = it->second;
            if (auto visible = shown_columns(table.info, single->columns)) {
                std::string keys = "SELECT " + table.key_expression() + " " + single->from_sql;
                if (!single->ordered) keys += " ORDER BY " + table.key_expression();
                return PgRecordset::open_keyset(connection_, table, std::move(*visible), keys,
                                                params, read_only, out);
            }
        }
    }
    return PgRecordset::open_copy(connection_, translation.sql, params, out);
}

dao::DbStatus PgDatabase::OpenRow(std::string_view table_name, std::string_view bookmark,
                                  std::unique_ptr<dao::Recordset>& out) {
    return guarded([&]() -> dao::DbStatus {
        if (!connected()) return closed_status();
        PgTable table;
        if (auto status = connection_->table_info(table_name, table); !status) return status;
        if (table.info.is_view)
            return {dao::DbError::NotUpdatable, "a view has no rows of its own"};
        std::vector<dao::Value> key;
        std::string keys =
            "SELECT " + table.key_expression() + " FROM " + quote_name(table.info.name);
        if (bookmark.empty()) {
            keys += " WHERE false";
        } else {
            key.emplace_back(std::string(bookmark));
            keys += " WHERE " + table.key_match(1);
        }
        std::vector<int> visible = all_columns(table.info);
        return PgRecordset::open_keyset(connection_, std::move(table), std::move(visible), keys,
                                        key, false, out);
    });
}

}  // namespace sandpiper::db
