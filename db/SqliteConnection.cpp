#include "db/SqliteConnection.h"

#include <sys/stat.h>

#include "db/Guarded.h"
#include "db/JetSql.h"
#include "db/JetValues.h"

namespace sandpiper::db {
namespace {

// SQLite gives lengths in bytes and does not promise a closing zero, so the texts are compared as
// views of that size.
int case_blind_compare(void*, int a_size, const void* a, int b_size, const void* b) {
    return compare_ignoring_case(
        std::string_view(static_cast<const char*>(a), static_cast<std::size_t>(a_size)),
        std::string_view(static_cast<const char*>(b), static_cast<std::size_t>(b_size)));
}

// jet_yes_no(x): 1 for the ways a Yes/No column may hold True (1, -1, "True", "Yes"...), 0
// for False; any other value passes through, so that it still compares as itself.
void yes_no_function(sqlite3_context* context, int, sqlite3_value** args) {
    sqlite3_value* v = args[0];
    switch (sqlite3_value_type(v)) {
        case SQLITE_INTEGER: {
            const sqlite3_int64 n = sqlite3_value_int64(v);
            // So -1 becomes 1, while 0, 1 and, say, 7 stay as they are.
            if (n == -1) {
                sqlite3_result_int(context, 1);
            } else {
                sqlite3_result_value(context, v);
            }
            return;
        }
        case SQLITE_FLOAT: {
            const double d = sqlite3_value_double(v);
            // -1.0 becomes the integer 1 and 0.0 the integer 0; 0.5 passes through.
            if (d == 0.0 || d == 1.0 || d == -1.0) {
                sqlite3_result_int(context, d != 0.0 ? 1 : 0);
            } else {
                sqlite3_result_value(context, v);
            }
            return;
        }
        case SQLITE_TEXT: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
            // The text is fetched before its size is asked for, because fetching may convert the
            // value and change its byte count.
            const auto parsed = parse_yes_no(
                std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(v))));
            if (parsed) {
                sqlite3_result_int(context, *parsed ? 1 : 0);
            } else {
                sqlite3_result_value(context, v);
            }
            return;
        }
        // Nulls and blobs; a null stays null.
        default:
            sqlite3_result_value(context, v);
    }
}

}  // namespace

Connection::Connection(sqlite3* db, SqliteOptions options)
    : db_(db), options_(std::move(options)) {}

Connection::~Connection() {
    close();
}

// May be called twice, as by an owner and then the destructor. With db_ null, later calls that
// need the handle answer with the closed status.
void Connection::close() {
    if (db_) {
        // An unfinished transaction is rolled back by the close; v2 waits for any statement
        // a recordset still holds.
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

dao::DbStatus Connection::open(const std::string& path, const SqliteOptions& options,
                               std::shared_ptr<Connection>& out, bool read_only) {
    if (path.empty()) return {dao::DbError::NotFound, "no database path given"};
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return {dao::DbError::NotFound, "no database file at " + path};
    }
    if (!S_ISREG(st.st_mode)) return {dao::DbError::Io, path + " is not a file"};

    sqlite3* raw = nullptr;
    // Neither mode includes SQLITE_OPEN_CREATE, so a file that vanishes after the check above is
    // not created anew and empty.
    const int rc = sqlite3_open_v2(path.c_str(), &raw,
                                   read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE,
                                   options.vfs.empty() ? nullptr : options.vfs.c_str());
    // SQLite usually gives a handle even when opening fails, and it must be closed all the same.
    // Wrapped before `rc` is looked at, it is closed by the destructor on every return below.
    auto connection = std::make_shared<Connection>(raw, options);
    if (rc != SQLITE_OK) {
        auto status =
            raw ? connection->failure(rc) : dao::DbStatus{dao::DbError::Io, "cannot open " + path};
        return status;
    }
    sqlite3_busy_timeout(raw, options.busy_timeout_ms);
    // A double-quoted name that matches no column is an error, never quietly a text.
    sqlite3_db_config(raw, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    // Collations and functions belong to the handle, not to the file, so each connection registers
    // them before running statements that use them.
    sqlite3_create_collation_v2(raw, kCaseBlindCollation, SQLITE_UTF8, nullptr, case_blind_compare,
                                nullptr);
    // SQLITE_DETERMINISTIC is a promise that the same argument gives the same result, which SQLite
    // may rely on when it plans a query.
    sqlite3_create_function_v2(raw, kYesNoFunction, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                               yes_no_function, nullptr, nullptr, nullptr);

    // Whether it is a database at all: a text file opens, and fails only here.
    if (auto status = connection->run("SELECT count(*) FROM sqlite_master"); !status) {
        return status;
    }
    out = std::move(connection);
    return {};
}

dao::DbStatus Connection::prepare(std::string_view sql, Statement& out) {
    if (!db_) return closed_status();
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
    if (rc != SQLITE_OK) return failure(rc);
    out = Statement(stmt);
    // SQLite accepts a text of only blanks or comments and returns no statement for it.
    if (!stmt) return {dao::DbError::Syntax, "the statement is empty"};
    // SQLite compiles the first statement and leaves `tail` just after it. "COMMIT; " passes,
    // while "COMMIT; BEGIN" is refused at the B, and so is a comment after the semicolon.
    for (const char* p = tail; p && p < sql.data() + sql.size(); ++p) {
        if (*p != ' ' && *p != ';' && *p != '\n' && *p != '\r' && *p != '\t') {
            out = Statement{};
            return {dao::DbError::Syntax, "only one statement can be run at a time"};
        }
    }
    return {};
}

dao::DbStatus Connection::step(Statement& stmt, bool& row) {
    if (!db_) return closed_status();
    row = false;
    // The engine gives up the whole transaction on some failures (a full disk, say); what
    // follows must not then be stored on its own, outside the caller's transaction.
    if (outer_ && sqlite3_get_autocommit(db_)) {
        // Autocommit is on only when no transaction is open, so with outer_ set it means the
        // caller's is gone. Every further step fails here until commit_outer or rollback_outer
        // clears outer_.
        return {dao::DbError::Io, "the transaction was given up after a failure"};
    }
    // A statement already part-way through its rows is busy, so the hook is asked only before the
    // first step.
    if (!sqlite3_stmt_busy(stmt.get()) && options_.fail_statement &&
        options_.fail_statement(sqlite3_sql(stmt.get()))) {
        return {dao::DbError::Io, "injected failure"};
    }
    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_ROW) {
        row = true;
        return {};
    }
    if (rc == SQLITE_DONE) return {};
    auto status = failure(rc);
    // The status is made first, while the handle still has the message. The reset then ends the
    // failed statement, so that it holds no lock.
    sqlite3_reset(stmt.get());
    return status;
}

dao::DbStatus Connection::run(std::string_view sql, std::span<const Cell> params) {
    Statement stmt;
    if (auto status = prepare(sql, stmt); !status) return status;
    for (std::size_t i = 0; i < params.size(); ++i) {
        // SQLite counts parameters from 1: params[0] is bound to ?1.
        if (auto status = bind_cell(stmt.get(), static_cast<int>(i) + 1, params[i]); !status) {
            return status;
        }
    }
    // Starts true so that the statement is stepped at least once. Rows that come back are dropped.
    bool row = true;
    while (row) {
        if (auto status = step(stmt, row); !status) return status;
    }
    return {};
}

dao::DbStatus Connection::begin() {
    if (!db_) return closed_status();
    if (outer_) return run("SAVEPOINT one_store");
    // A transaction left open by a failed rollback would make every later BEGIN fail.
    if (!sqlite3_get_autocommit(db_)) rollback();
    // IMMEDIATE takes the write lock now, so a database in use by another writer shows itself here
    // and not halfway through the changes.
    return run("BEGIN IMMEDIATE");
}

dao::DbStatus Connection::commit() {
    // Releasing the savepoint keeps its changes as part of the caller's transaction; they reach
    // the file only when that commits.
    if (outer_) return run("RELEASE one_store");
    return run("COMMIT");
}

void Connection::rollback() {
    if (outer_) {
        // With autocommit on, the whole transaction has already gone and the savepoint with it.
        if (db_ && !sqlite3_get_autocommit(db_)) {
            // ROLLBACK TO undoes the changes but leaves the savepoint open, so the RELEASE after
            // it is needed to remove it.
            sqlite3_exec(db_, "ROLLBACK TO one_store", nullptr, nullptr, nullptr);
            sqlite3_exec(db_, "RELEASE one_store", nullptr, nullptr, nullptr);
        }
        return;
    }
    if (db_ && !sqlite3_get_autocommit(db_)) {
        // Not through run(): a rollback is never a fault the tests inject.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

dao::DbStatus Connection::begin_outer() {
    if (!db_) return closed_status();
    if (outer_) return {dao::DbError::Io, "a transaction is already open"};
    if (auto status = begin(); !status) return status;
    // Set only after begin has succeeded: set earlier, begin would open a savepoint instead of a
    // transaction.
    outer_ = true;
    return {};
}

dao::DbStatus Connection::commit_outer() {
    if (!db_) return closed_status();
    if (!outer_) return {dao::DbError::Io, "no transaction is open"};
    // Cleared before the commit, since commit and rollback choose by it. Left set, they would act
    // on the savepoint and the caller's transaction would stay open.
    outer_ = false;
    auto status = commit();
    // A commit that failed (a full disk, say) leaves nothing half-kept.
    if (!status) rollback();
    return status;
}

void Connection::rollback_outer() {
    // Does nothing when no outer transaction is open, so it may follow a commit_outer that failed.
    if (!outer_) return;
    outer_ = false;
    rollback();
}

bool Connection::read_only() const {
    // A closed connection counts as read-only.
    return db_ == nullptr || sqlite3_db_readonly(db_, "main") == 1;
}

dao::DbStatus Connection::table_info(std::string_view table, TableInfo& out) {
    Statement find;
    if (auto status =
            prepare("SELECT name, type FROM sqlite_master WHERE type IN ('table', 'view') AND "
                    "name = ?1 COLLATE NOCASE",
                    find);
        !status) {
        return status;
    }
    // The name is matched without regard to ASCII case, and out.name then takes the spelling
    // stored in the database.
    bind_cell(find.get(), 1, std::string(table));
    bool row = false;
    if (auto status = step(find, row); !status) return status;
    if (!row) return {dao::DbError::NotFound, "no table " + std::string(table)};
    // Emptied only once the table is found, so old columns do not mix with the new ones.
    out = TableInfo{};
    out.name = reinterpret_cast<const char*>(sqlite3_column_text(find.get(), 0));
    out.is_view = std::string_view(
                      reinterpret_cast<const char*>(sqlite3_column_text(find.get(), 1))) == "view";
    // Lets go of the finished statement, and of its read of the schema, before the next one runs.
    find = Statement{};

    Statement columns;
    if (auto status = prepare("SELECT name, type FROM pragma_table_info(?1)", columns); !status) {
        return status;
    }
    bind_cell(columns.get(), 1, out.name);
    while (true) {
        if (auto status = step(columns, row); !status) return status;
        if (!row) break;
        const auto* name = sqlite3_column_text(columns.get(), 0);
        const auto* type = sqlite3_column_text(columns.get(), 1);
        out.columns.push_back(classify_column(reinterpret_cast<const char*>(name),
                                              type ? reinterpret_cast<const char*>(type) : ""));
    }
    columns = Statement{};

    // A numeric column that holds nothing but 0, 1 and -1 is a Yes/No column prepared
    // without a Boolean type.
    for (ColumnInfo& column : out.columns) {
        if (column.kind != ColumnKind::Integer && column.kind != ColumnKind::Number) continue;
        const std::string c = quote_name(column.name);
        const std::string t = quote_name(out.name);
        Statement check;
        // True needs at least one value and none outside the three. A column with 0, 1 and null
        // passes; one with only nulls fails the first half, and one with 0, 1 and 2 fails the
        // second. The answer comes from the rows as they are now, so it can change with them.
        if (auto status =
                prepare("SELECT EXISTS (SELECT 1 FROM " + t + " WHERE " + c +
                            " IS NOT NULL) AND NOT EXISTS (SELECT 1 FROM " + t + " WHERE " + c +
                            " IS NOT NULL AND " + c + " NOT IN (0, 1, -1))",
                        check);
            !status) {
            return status;
        }
        if (auto status = step(check, row); !status) return status;
        if (row && sqlite3_column_int(check.get(), 0) == 1) column.holds_yes_no = true;
    }
    return {};
}

dao::DbStatus Connection::failure(int code) const {
    const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
    switch (code & 0xFF) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return {dao::DbError::Busy, message};
        case SQLITE_ERROR:
            if (message.starts_with("no such table") || message.starts_with("no such column")) {
                return {dao::DbError::NotFound, message};
            }
            return {dao::DbError::Syntax, message};
        case SQLITE_TOOBIG:
            return {dao::DbError::TooLong, message};
        case SQLITE_CONSTRAINT:
        case SQLITE_MISMATCH:
        case SQLITE_RANGE:
            return {dao::DbError::BadValue, message};
        case SQLITE_CANTOPEN:
            return {dao::DbError::NotFound, message};
        case SQLITE_CORRUPT:
            return {dao::DbError::Corrupt, message};
        default:
            return {dao::DbError::Io, message};
    }
}

dao::DbStatus bind_cell(sqlite3_stmt* stmt, int index, const Cell& cell) {
    int rc = SQLITE_OK;
    if (dao::is_null(cell)) {
        rc = sqlite3_bind_null(stmt, index);
    } else if (const auto* s = std::get_if<std::string>(&cell)) {
        // SQLITE_TRANSIENT makes SQLite copy the text at once. Callers pass temporaries, as
        // table_info does, which are gone before the statement is stepped.
        rc = sqlite3_bind_text64(stmt, index, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (const auto* b = std::get_if<bool>(&cell)) {
        rc = sqlite3_bind_int(stmt, index, *b ? 1 : 0);
    } else if (const auto* n = std::get_if<std::int64_t>(&cell)) {
        rc = sqlite3_bind_int64(stmt, index, *n);
    } else if (const auto* d = std::get_if<double>(&cell)) {
        rc = sqlite3_bind_double(stmt, index, *d);
    }
    if (rc != SQLITE_OK) return {dao::DbError::BadValue, sqlite3_errstr(rc)};
    return {};
}

Cell column_cell(sqlite3_stmt* stmt, int column) {
    switch (sqlite3_column_type(stmt, column)) {
        case SQLITE_INTEGER:
            return static_cast<std::int64_t>(sqlite3_column_int64(stmt, column));
        case SQLITE_FLOAT:
            return sqlite3_column_double(stmt, column);
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
            // For an empty blob SQLite gives a null pointer, which becomes an empty string. Taking
            // the size from SQLite keeps zero bytes inside the value.
            const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, column));
            const int size = sqlite3_column_bytes(stmt, column);
            return std::string(data ? data : "", static_cast<std::size_t>(size));
        }
        default:
            return std::monostate{};
    }
}

}  // namespace sandpiper::db
