#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "db/ColumnInfo.h"
#include "db/Dao.h"
#include "db/KeysetRecordset.h"
#include "db/PgConnection.h"

namespace sandpiper::db {

// A set of rows of one PostgreSQL table, held by their row keys, or a read-only copy of a
// query's rows.
//
// Inside a transaction, Edit claims its row: it takes the row's lock without waiting, so
// that two sessions never edit one row at once, and fails with Busy when another session
// holds it. The lock lasts until the transaction ends.
class PgRecordset final : public KeysetRecordset<std::string> {
  public:
    // Rows of `table` given, in order, by `key_sql` (a statement returning row keys).
    static dao::DbStatus open_keyset(std::shared_ptr<PgConnection> connection, PgTable table,
                                     std::vector<int> visible, const std::string& key_sql,
                                     std::span<const dao::Value> params, bool read_only,
                                     std::unique_ptr<dao::Recordset>& out);
    // The rows of any query, copied; they can be read but not changed.
    static dao::DbStatus open_copy(std::shared_ptr<PgConnection> connection, const std::string& sql,
                                   std::span<const dao::Value> params,
                                   std::unique_ptr<dao::Recordset>& out);

  private:
    PgRecordset() = default;

    const TableInfo& table() const override { return table_.info; }
    bool connected() const override { return connection_ && connection_->is_open(); }
    bool claims_on_edit() const override { return connection_->in_transaction(); }
    dao::DbStatus fetch_row(const std::string& key, bool claim, std::vector<Cell>& out) override;
    dao::DbStatus store_edit() override;
    dao::DbStatus store_new() override;
    dao::DbStatus store_delete() override;
    dao::DbStatus filter_keys(const std::string& filter,
                              std::unordered_set<std::string>& out) override;
    std::unique_ptr<KeysetRecordset> sibling() const override;
    void release() override { connection_.reset(); }

    std::string select_current(bool claim) const;
    std::optional<std::string> bound(std::size_t column, const Cell& cell) const;

    std::shared_ptr<PgConnection> connection_;
    PgTable table_;
};

}  // namespace sandpiper::db
