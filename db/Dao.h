#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace sandpiper::dao {

// A field value: Null, a text, a Yes/No, or a number. Dates travel as their "yyyy/mm/dd"
// text.
using Value = std::variant<std::monostate, std::string, bool, std::int64_t, double>;

inline bool is_null(const Value& v) {
    return std::holds_alternative<std::monostate>(v);
}
// The value as the runs read a field "as text": Null gives nullopt, Yes/No "True"/"False".
std::optional<std::string> as_text(const Value& v);

// Every operation can fail; a failure is a value the runs pass over, never an exception.
enum class DbError {
    None = 0,
    NotFound,      // no such file, table or column
    Busy,          // the database is held by another process past the wait
    NoCurrentRow,  // before the first or after the last row, or an empty set
    NotEditing,    // Update without Edit or AddNew
    TooLong,       // a text longer than the column's declared size
    BadValue,      // a value the column cannot take
    Syntax,        // a statement or filter the engine does not understand
    Closed,        // the object was closed
    Io,            // anything else the engine reported
    NotUpdatable,  // Edit or AddNew on a set that cannot be written (a join, a read-only set)
    Corrupt,       // the file is a database whose contents are damaged
};

struct DbStatus {
    DbError error = DbError::None;
    std::string detail;  // for tests and diagnostics; never shown to the operator
    bool ok() const { return error == DbError::None; }
    explicit operator bool() const { return ok(); }
};

inline constexpr int dbOpenDynaset = 2;
inline constexpr int dbOpenDefault = 0;
inline constexpr int dbOpenTable = 1;
inline constexpr int dbOpenSnapshot = 4;  // read-only

class Recordset {
  public:
    virtual ~Recordset() = default;

    virtual DbStatus MoveFirst() = 0;
    virtual DbStatus MoveLast() = 0;
    virtual DbStatus MoveNext() = 0;
    // Exact after MoveLast.
    virtual DbStatus RecordCount(std::int64_t& count) = 0;

    // Column names are matched without regard to case.
    virtual DbStatus GetField(std::string_view column, Value& value) = 0;
    // Stored at the next Update.
    virtual DbStatus SetField(std::string_view column, const Value& value) = 0;

    // Moving, another Edit or AddNew, or Close drops an edit that was not stored. A failed
    // Update keeps it, so that it can be tried again.
    virtual DbStatus Edit() = 0;
    virtual DbStatus AddNew() = 0;
    virtual DbStatus Update() = 0;
    // Removes the current row from the table and the set. As in DAO, no row is current
    // until the set moves; MoveNext then goes to the row that followed the one removed.
    virtual DbStatus Delete() { return {DbError::NotUpdatable, "this set cannot delete rows"}; }

    // Filter, then OpenRecordset: a new updatable set of the matching rows, fixed when opened.
    virtual DbStatus SetFilter(std::string_view filter) = 0;
    virtual DbStatus OpenRecordset(std::unique_ptr<Recordset>& out) = 0;

    // A text naming the current row of a table's set, which Database::OpenRow takes in any
    // session of the same database; empty for a set that is a copy of a query's rows or has
    // no current row.
    virtual std::string Bookmark() { return {}; }

    virtual void Close() = 0;
};

class Database {
  public:
    virtual ~Database() = default;
    // A table name with dbOpenDynaset, or a query text with dbOpenDefault; `params` are
    // bound to the query's parameters in order.
    virtual DbStatus OpenRecordset(std::string_view source, int type,
                                   std::unique_ptr<Recordset>& out,
                                   std::span<const Value> params = {}) = 0;
    virtual DbStatus Execute(std::string_view statement) = 0;
    // The one row of `table` that `bookmark` names, as an updatable set of that row alone
    // (empty when the row is gone); with an empty bookmark, an updatable set of no rows,
    // which rows are added to without the table's rows being read.
    virtual DbStatus OpenRow(std::string_view /*table*/, std::string_view /*bookmark*/,
                             std::unique_ptr<Recordset>& /*out*/) {
        return {DbError::Syntax, "this engine opens no row by its bookmark"};
    }
    // True when other processes may store into this database at the same time, each row
    // being claimed by one of them at a time: then Edit inside the workspace's transaction
    // claims its row until the transaction ends, and fails with Busy while another holds it.
    virtual bool ClaimsRows() { return false; }
    // Inside the workspace's transaction: waits for the transactions of the others that are
    // changing `table` to end, and keeps them from changing it or claiming its rows until
    // this one ends. An engine whose transactions exclude each other already does nothing.
    virtual DbStatus LockTable(std::string_view /*table*/) { return {}; }
    // False when the database was opened read-only or its file cannot be written.
    virtual bool Updatable() { return true; }
    virtual void Close() = 0;
};

class Workspace {
  public:
    virtual ~Workspace() = default;
    // Shared, read-write; the file must exist.
    virtual DbStatus OpenDatabase(std::string_view path, std::unique_ptr<Database>& out) = 0;
    // Shared and read-only: nothing in the file changes, its journal included.
    virtual DbStatus OpenDatabaseReadOnly(std::string_view path, std::unique_ptr<Database>& out) {
        return OpenDatabase(path, out);
    }
    // A transaction over the databases open in this workspace: what is stored between
    // BeginTrans and CommitTrans is kept all together or, after Rollback, a failed commit or
    // the process's end, not at all. One transaction at a time.
    virtual DbStatus BeginTrans() { return {DbError::Io, "this engine has no transactions"}; }
    virtual DbStatus CommitTrans() { return {DbError::Io, "this engine has no transactions"}; }
    virtual void Rollback() {}
    // Closes the databases opened in it; the workspace itself can be used again.
    virtual void Close() = 0;
};

class DBEngine {
  public:
    virtual ~DBEngine() = default;
    virtual Workspace& Workspaces(int index) = 0;
    // A new workspace of its own, whose transaction is apart from every other's, for
    // `path`'s engine: several hosts, each claimed in a transaction of its own, are stored
    // at once through several of them. An engine whose transactions exclude each other
    // gives none.
    virtual DbStatus CreateWorkspace(std::string_view /*path*/,
                                     std::unique_ptr<Workspace>& /*out*/) {
        return {DbError::Io, "this engine has one workspace"};
    }
};

}  // namespace sandpiper::dao
