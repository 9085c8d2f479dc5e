#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "db/ColumnInfo.h"
#include "db/Dao.h"
#include "db/PgConnection.h"

namespace sandpiper::db {

// A set of rows of one PostgreSQL table, held as the row keys it had when opened, with the
// same rules as the SQLite engine's sets: rows changed so that they no longer match stay in
// it, rows another session adds do not join it, and the rows this set adds are appended.
// A query over several tables is held as a read-only copy of its rows.
//
// Inside a transaction, Edit claims its row: it takes the row's lock without waiting, so
// that two sessions never edit one row at once, and fails with Busy when another session
// holds it. The lock lasts until the transaction ends.
class PgRecordset final : public dao::Recordset {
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

    dao::DbStatus MoveFirst() override;
    dao::DbStatus MoveLast() override;
    dao::DbStatus MoveNext() override;
    dao::DbStatus RecordCount(std::int64_t& count) override;
    dao::DbStatus GetField(std::string_view column, dao::Value& value) override;
    dao::DbStatus SetField(std::string_view column, const dao::Value& value) override;
    dao::DbStatus Edit() override;
    dao::DbStatus AddNew() override;
    dao::DbStatus Update() override;
    dao::DbStatus SetFilter(std::string_view filter) override;
    dao::DbStatus OpenRecordset(std::unique_ptr<dao::Recordset>& out) override;
    void Close() override;

  private:
    static constexpr std::size_t kNoRow = static_cast<std::size_t>(-1);
    enum class Mode { Browse, Edit, AddNew };

    PgRecordset() = default;

    dao::DbStatus usable() const;
    std::size_t size() const { return copied_ ? rows_.size() : keys_.size(); }
    int column_index(std::string_view column) const;  // into the columns, -1 if not shown
    void leave_row();
    std::string select_current(bool claim) const;
    dao::DbStatus load_current(bool claim = false);
    dao::DbStatus store_edit();
    dao::DbStatus store_new();
    std::optional<std::string> bound(std::size_t column, const Cell& cell) const;

    std::shared_ptr<PgConnection> connection_;
    PgTable table_;
    std::vector<int> visible_;
    bool copied_ = false;
    bool read_only_ = false;
    std::vector<std::string> keys_;
    std::vector<std::vector<Cell>> rows_;
    std::size_t position_ = kNoRow;
    std::optional<std::vector<Cell>> current_;
    Mode mode_ = Mode::Browse;
    std::vector<std::optional<Cell>> staged_;
    std::string filter_;
    bool closed_ = false;
};

}  // namespace sandpiper::db
