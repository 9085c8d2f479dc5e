#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "db/ColumnInfo.h"
#include "db/Dao.h"

namespace sandpiper::db {

// The browsing and editing that every engine's recordset shares. A set of one table's rows
// is held as the keys its rows had when it was opened: rows changed so that they no longer
// match stay in it, rows another writer adds do not join it, and the rows this set adds are
// appended to it. A query over several tables is held as a read-only copy of its rows
// instead. An engine says how a row is read, stored and filtered by its key.
template <class Key>
class KeysetRecordset : public dao::Recordset {
  public:
    dao::DbStatus MoveFirst() final;
    dao::DbStatus MoveLast() final;
    dao::DbStatus MoveNext() final;
    dao::DbStatus RecordCount(std::int64_t& count) final;
    dao::DbStatus GetField(std::string_view column, dao::Value& value) final;
    dao::DbStatus SetField(std::string_view column, const dao::Value& value) final;
    dao::DbStatus Edit() final;
    dao::DbStatus AddNew() final;
    dao::DbStatus Update() final;
    dao::DbStatus Delete() final;
    dao::DbStatus SetFilter(std::string_view filter) final;
    dao::DbStatus OpenRecordset(std::unique_ptr<dao::Recordset>& out) final;
    std::string Bookmark() final;
    void Close() final;

  protected:
    static constexpr std::size_t kNoRow = static_cast<std::size_t>(-1);

    KeysetRecordset() = default;

    virtual const TableInfo& table() const = 0;
    // False once the engine's connection was closed.
    virtual bool connected() const = 0;
    // True when Edit claims its row for this session as it reads it.
    virtual bool claims_on_edit() const { return false; }
    // Every column of the row `key` names, in the table's order: NotFound when the row is
    // gone, Busy when `claim` asks for a row another session holds.
    virtual dao::DbStatus fetch_row(const Key& key, bool claim, std::vector<Cell>& out) = 0;
    // Stores the staged columns into the current row, or as a new row whose key is
    // appended to keys_.
    virtual dao::DbStatus store_edit() = 0;
    virtual dao::DbStatus store_new() = 0;
    // Deletes the current row from the table; NotFound when it was already gone.
    virtual dao::DbStatus store_delete() = 0;
    // The keys of the table's rows that match a filter in the Jet syntax.
    virtual dao::DbStatus filter_keys(const std::string& filter, std::unordered_set<Key>& out) = 0;
    // A new set on the same connection and table, with nothing else set.
    virtual std::unique_ptr<KeysetRecordset> sibling() const = 0;
    // Lets go of the connection.
    virtual void release() = 0;

    // Sets a new set up over the rows `keys` name, in order, showing the columns `visible` of
    // table(); or as a read-only copy of `rows`, showing every column.
    void hold_keys(std::vector<Key> keys, std::vector<int> visible, bool read_only);
    void hold_copy(std::vector<std::vector<Cell>> rows);

    // Every column of the table, quoted, as a select list.
    std::string column_list() const;
    // "UPDATE t SET a = <mark>1, b = <mark>2" over the staged columns in order, or empty
    // when none is staged; "INSERT INTO t (a, b) VALUES (<mark>1, <mark>2)" likewise.
    std::string update_text(std::string_view mark) const;
    std::string insert_text(std::string_view mark) const;
    // The staged columns in order, whose values the two texts above number.
    std::vector<std::size_t> staged_columns() const;

    std::vector<Key> keys_;
    std::size_t position_ = kNoRow;
    std::vector<std::optional<Cell>> staged_;

  private:
    enum class Mode { Browse, Edit, AddNew };

    dao::DbStatus usable() const;
    std::size_t size() const { return copied_ ? rows_.size() : keys_.size(); }
    int column_index(std::string_view column) const;  // into table().columns, -1 if not shown
    void leave_row();
    dao::DbStatus load_current(bool claim = false);

    std::vector<int> visible_;
    bool copied_ = false;
    bool read_only_ = false;
    std::vector<std::vector<Cell>> rows_;
    std::optional<std::vector<Cell>> current_;
    Mode mode_ = Mode::Browse;
    // The current row was deleted: position_ already holds the row that followed it.
    bool deleted_ = false;
    std::string filter_;
    bool closed_ = false;
};

extern template class KeysetRecordset<std::int64_t>;
extern template class KeysetRecordset<std::string>;

}  // namespace sandpiper::db
