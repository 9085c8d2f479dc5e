#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "db/ColumnInfo.h"
#include "db/Dao.h"
#include "db/SqliteConnection.h"

namespace sandpiper::db {

// A set of rows of one table, held as the rowids it had when opened: rows changed so that
// they no longer match stay in it, rows another writer adds do not join it, and the rows
// this set adds are appended to it. A query over several tables is held as a read-only copy
// of its rows instead.
class SqliteRecordset final : public dao::Recordset {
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

    SqliteRecordset() = default;

    dao::DbStatus usable() const;
    std::size_t size() const { return copied_ ? rows_.size() : keys_.size(); }
    int column_index(std::string_view column) const;  // into table_.columns, -1 if not shown
    void leave_row();
    dao::DbStatus load_current();
    dao::DbStatus store_edit();
    dao::DbStatus store_new();

    std::shared_ptr<Connection> connection_;
    TableInfo table_;
    std::vector<int> visible_;
    bool copied_ = false;
    bool read_only_ = false;
    std::vector<std::int64_t> keys_;
    std::vector<std::vector<Cell>> rows_;
    std::size_t position_ = kNoRow;
    std::optional<std::vector<Cell>> current_;
    Mode mode_ = Mode::Browse;
    std::vector<std::optional<Cell>> staged_;
    std::string filter_;
    bool closed_ = false;
};

}  // namespace sandpiper::db
