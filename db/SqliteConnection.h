#pragma once

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/ColumnInfo.h"
#include "db/Dao.h"
#include "db/SqliteEngine.h"

namespace sandpiper::db {

struct FinalizeStatement {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};

// A prepared statement that finalizes itself.
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// One open database file, shared by the Database object and the recordsets opened from it.
// Closing it makes every later operation of those objects fail with Closed.
class Connection {
  public:
    Connection(sqlite3* db, SqliteOptions options);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens an existing file, read-write or read-only, with the busy wait, the case-blind
    // collation and the Yes/No function. The file's journal mode is left as it is: a WAL
    // journal breaks on a network share, where an inventory may well be kept.
    static dao::DbStatus open(const std::string& path, const SqliteOptions& options,
                              std::shared_ptr<Connection>& out, bool read_only = false);

    bool is_open() const { return db_ != nullptr; }
    void close();
    sqlite3* handle() const { return db_; }

    dao::DbStatus prepare(std::string_view sql, Statement& out);
    // Steps once; SQLITE_ROW, SQLITE_DONE, or an error status with the engine's message.
    dao::DbStatus step(Statement& stmt, bool& row);
    // Prepares, binds and runs a statement that returns no rows.
    dao::DbStatus run(std::string_view sql, std::span<const Cell> params = {});

    // BEGIN IMMEDIATE, so that the wait for another writer happens before anything is
    // changed; Rollback is safe to call whatever state the transaction is in. Inside the
    // caller's transaction (begin_outer) these are a savepoint of one store instead, so a
    // row that fails is undone alone and the rest waits for the caller's commit.
    dao::DbStatus begin();
    dao::DbStatus commit();
    void rollback();

    // The workspace's transaction, spanning many stores and statements.
    dao::DbStatus begin_outer();
    dao::DbStatus commit_outer();
    void rollback_outer();
    bool in_outer() const { return outer_; }
    bool read_only() const;

    // The table's columns and their kinds; NotFound when there is no such table.
    dao::DbStatus table_info(std::string_view table, TableInfo& out);

    // A failure of the engine as a status: Busy, NotFound, Syntax, TooLong, BadValue or Io.
    dao::DbStatus failure(int code) const;

  private:
    sqlite3* db_ = nullptr;
    SqliteOptions options_;
    bool outer_ = false;
};

dao::DbStatus bind_cell(sqlite3_stmt* stmt, int index, const Cell& cell);
Cell column_cell(sqlite3_stmt* stmt, int column);

}  // namespace sandpiper::db
