#pragma once

#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/ColumnInfo.h"
#include "db/Dao.h"
#include "db/InventoryEngine.h"

namespace sandpiper::db {

// A query result that clears itself.
class PgResult {
  public:
    PgResult() = default;
    explicit PgResult(PGresult* result) : result_(result) {}

    PGresult* get() const { return result_.get(); }
    int rows() const { return result_ ? PQntuples(get()) : 0; }
    int columns() const { return result_ ? PQnfields(get()) : 0; }
    bool is_null(int row, int column) const { return PQgetisnull(get(), row, column) != 0; }
    std::string text(int row, int column) const;

  private:
    struct Clear {
        void operator()(PGresult* result) const { PQclear(result); }
    };
    std::unique_ptr<PGresult, Clear> result_;
};

// A table as the PostgreSQL engine sees it: its columns, and how a row is found again.
struct PgTable {
    TableInfo info;
    // The hidden numbered key of a table made through the engine; a table made elsewhere
    // has none, and its rows are found by their physical place instead.
    bool has_row_key = false;
    // Columns of PostgreSQL's own Boolean type, which take true/false rather than 1/0.
    std::vector<bool> native_boolean;

    std::string key_expression() const;          // the key column as a select list item
    std::string key_match(int parameter) const;  // "key = $n"
};

// One session with the server, shared by the Database object and the recordsets opened
// from it. Closing it makes every later operation of those objects fail with Closed.
class PgConnection {
  public:
    explicit PgConnection(PGconn* conn) : conn_(conn) {}
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // Connects with a libpq connection URI. A password written into the URI is refused: it
    // belongs in ~/.pgpass (or the file PGPASSFILE names), where it is not shown with the
    // setting. No message of this layer repeats the URI's password.
    static dao::DbStatus open(const std::string& uri, std::shared_ptr<PgConnection>& out);

    bool is_open() const { return conn_ != nullptr; }
    void close();

    // Runs one statement with its parameters bound as texts (Null as nullopt).
    dao::DbStatus run(const std::string& sql, std::span<const std::optional<std::string>> params,
                      PgResult& out);
    dao::DbStatus run(const std::string& sql, PgResult& out) { return run(sql, {}, out); }
    dao::DbStatus run(const std::string& sql) {
        PgResult ignored;
        return run(sql, {}, ignored);
    }

    // Runs a statement that, inside a transaction, fails alone: a savepoint undoes it and
    // the transaction goes on, as an action statement of the flag reset must.
    dao::DbStatus run_alone(const std::string& sql);

    // Explicit transactions. A statement that fails inside one spoils it: every later one
    // fails too, and the commit rolls the whole transaction back and reports it.
    dao::DbStatus begin();
    dao::DbStatus commit();
    void rollback();
    bool in_transaction() const { return in_transaction_; }

    // The table's columns and their kinds; NotFound when there is no such table.
    dao::DbStatus table_info(std::string_view table, PgTable& out);

  private:
    dao::DbStatus failure(const PGresult* result) const;

    PGconn* conn_ = nullptr;
    bool in_transaction_ = false;
    bool spoiled_ = false;
};

// A cell bound as a statement parameter: Null as nullopt, numbers in their decimal form.
std::optional<std::string> parameter_text(const Cell& cell);

// A stored value of a result column, converted to what the SQLite engine's cells hold.
Cell result_cell(const PgResult& result, int row, int column);

}  // namespace sandpiper::db
