#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "db/ColumnInfo.h"
#include "db/Dao.h"
#include "db/KeysetRecordset.h"
#include "db/SqliteConnection.h"

namespace sandpiper::db {

// A set of rows of one SQLite table, held by their rowids, or a read-only copy of a query's
// rows.
class SqliteRecordset final : public KeysetRecordset<std::int64_t> {
  public:
    // Rows of `table` given, in order, by `rowid_sql` (a statement returning rowids).
    static dao::DbStatus open_keyset(std::shared_ptr<Connection> connection, TableInfo table,
                                     std::vector<int> visible, const std::string& rowid_sql,
                                     std::span<const dao::Value> params, bool read_only,
                                     std::unique_ptr<dao::Recordset>& out);
    // The rows of any query, copied; they can be read but not changed.
    static dao::DbStatus open_copy(std::shared_ptr<Connection> connection, const std::string& sql,
                                   std::span<const dao::Value> params,
                                   std::unique_ptr<dao::Recordset>& out);

  private:
    SqliteRecordset() = default;

    const TableInfo& table() const override { return table_; }
    bool connected() const override { return connection_ && connection_->is_open(); }
    dao::DbStatus fetch_row(const std::int64_t& rowid, bool claim, std::vector<Cell>& out) override;
    dao::DbStatus store_edit() override;
    dao::DbStatus store_new() override;
    dao::DbStatus store_delete() override;
    dao::DbStatus filter_keys(const std::string& filter,
                              std::unordered_set<std::int64_t>& out) override;
    std::unique_ptr<KeysetRecordset> sibling() const override;
    void release() override { connection_.reset(); }

    std::shared_ptr<Connection> connection_;
    TableInfo table_;
};

}  // namespace sandpiper::db
