#include "db/PgConnection.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/AsciiText.h"
#include "db/Guarded.h"
#include "db/JetSql.h"

namespace sandpiper::db {
namespace {

constexpr unsigned kBoolOid = 16;
constexpr unsigned kInt8Oid = 20;
constexpr unsigned kInt2Oid = 21;
constexpr unsigned kInt4Oid = 23;
constexpr unsigned kFloat4Oid = 700;
constexpr unsigned kFloat8Oid = 701;
constexpr unsigned kNumericOid = 1700;

void discard_notice(void*, const char*) {}

// What every session of the engine relies on: dates in ISO order, a bounded wait for a row
// another session holds, and a server that notices a scanner gone without a goodbye, so
// that its claims are released. A session idle inside a transaction for ten minutes is
// hung, not surveying, and gives its claims up too.
constexpr const char* kSessionSettings[] = {
    "SET DateStyle = 'ISO, YMD'",
    "SET lock_timeout = '3s'",
    "SET idle_in_transaction_session_timeout = '10min'",
    "SET tcp_keepalives_idle = 60",
    "SET tcp_keepalives_interval = 10",
    "SET tcp_keepalives_count = 6",
};

}  // namespace

std::string PgResult::text(int row, int column) const {
    const char* value = PQgetvalue(get(), row, column);
    return std::string(value ? value : "",
                       static_cast<std::size_t>(PQgetlength(get(), row, column)));
}

std::string PgTable::key_expression() const {
    return has_row_key ? quote_name(kPgRowKey) : std::string("ctid");
}

std::string PgTable::key_match(int parameter) const {
    const std::string n = "$" + std::to_string(parameter);
    return has_row_key ? quote_name(kPgRowKey) + " = " + n + "::bigint" : "ctid = " + n + "::tid";
}

namespace {

bool is_password_key(std::string_view key) {
    return equals_ignoring_ascii_case(key, "password");
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A URI's query key as libpq reads it: percent escapes decoded, so that "%70assword" is the
// password too.
std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool escape = text[i] == '%' && i + 2 < text.size();
        const int high = escape ? hex_digit(text[i + 1]) : -1;
        const int low = escape ? hex_digit(text[i + 2]) : -1;
        if (high >= 0 && low >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// postgresql://user:secret@host/db?key=value&...: the text between the first ':' of the
// user part and the '@', and the value of every key that decodes to "password".
std::string shown_uri_form(std::string shown) {
    const std::size_t start = shown.find("://") + 3;
    const std::size_t at = shown.find('@', start);
    const std::size_t slash = shown.find_first_of("/?", start);
    if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
        const std::size_t colon = shown.find(':', start);
        if (colon != std::string::npos && colon < at)
            shown.replace(colon + 1, at - colon - 1, "***");
    }
    std::size_t pos = shown.find('?');
    while (pos != std::string::npos) {
        const std::size_t begin = pos + 1;
        const std::size_t end = std::min(shown.find('&', begin), shown.size());
        const std::size_t equals = shown.find('=', begin);
        if (equals < end && is_password_key(percent_decoded(
                                std::string_view(shown).substr(begin, equals - begin)))) {
            shown.replace(equals + 1, end - equals - 1, "***");
        }
        pos = shown.find('&', begin);
    }
    return shown;
}

// key = value pairs, as libpq reads a connection string: a value is quoted with ' (a
// backslash escaping the next character) or runs to the next blank. Every password value
// is replaced, whatever else the text holds, the rest kept as it was.
std::string shown_keyword_form(const std::string& text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::string shown;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const std::size_t key_begin = i;
        while (i < n && !blank(text[i]) && text[i] != '=') ++i;
        const std::string_view key = std::string_view(text).substr(key_begin, i - key_begin);
        while (i < n && blank(text[i])) ++i;
        if (i >= n || text[i] != '=') {
            shown.append(text, key_begin, i - key_begin);
            continue;
        }
        ++i;
        while (i < n && blank(text[i])) ++i;
        const std::size_t value_begin = i;
        if (i < n && text[i] == '\'') {
            for (++i; i < n && text[i] != '\''; ++i) {
                if (text[i] == '\\') ++i;
            }
            if (i < n) ++i;
        } else {
            for (; i < n && !blank(text[i]); ++i) {
                if (text[i] == '\\') ++i;
            }
        }
        i = std::min(i, n);
        shown.append(text, key_begin, value_begin - key_begin);
        if (is_password_key(key)) {
            shown += "***";
        } else {
            shown.append(text, value_begin, i - value_begin);
        }
        const std::size_t gap = i;
        while (i < n && blank(text[i])) ++i;
        shown.append(text, gap, i - gap);
    }
    return shown;
}

bool has_uri_prefix(std::string_view path) {
    return path.starts_with("postgresql://") || path.starts_with("postgres://");
}

}  // namespace

bool is_postgres_uri(std::string_view path) {
    if (has_uri_prefix(path)) return true;
    // A libpq connection string of key=value pairs ("host=db dbname=inventory"). A file name
    // holding '=' is not one: its first word is no keyword libpq knows.
    if (path.find('=') == std::string_view::npos) return false;
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(std::string(path).c_str(), &error);
    PQfreemem(error);
    if (!options) return false;
    PQconninfoFree(options);
    return true;
}

std::string shown_uri(const std::string& uri) {
    return has_uri_prefix(uri) ? shown_uri_form(uri) : shown_keyword_form(uri);
}

PgConnection::~PgConnection() {
    close();
}

void PgConnection::close() {
    if (conn_) {
        // An unfinished transaction ends with the session, as if rolled back.
        PQfinish(conn_);
        conn_ = nullptr;
    }
    in_transaction_ = false;
}

dao::DbStatus PgConnection::open(const std::string& uri, std::shared_ptr<PgConnection>& out) {
    char* parse_error = nullptr;
    PQconninfoOption* options = PQconninfoParse(uri.c_str(), &parse_error);
    if (!options) {
        PQfreemem(parse_error);
        return {dao::DbError::BadValue,
                "not a PostgreSQL connection URI libpq can read: " + shown_uri(uri)};
    }
    bool has_password = false;
    for (const PQconninfoOption* o = options; o->keyword; ++o) {
        if (std::strcmp(o->keyword, "password") == 0 && o->val && *o->val) has_password = true;
    }
    PQconninfoFree(options);
    if (has_password) {
        return {dao::DbError::BadValue,
                "the database URI " + shown_uri(uri) +
                    " holds a password; remove it and put it in ~/.pgpass (or the file "
                    "PGPASSFILE names) instead"};
    }

    // Defaults first: the URI's own settings, expanded from dbname, override them.
    const char* keys[] = {"connect_timeout", "fallback_application_name", "keepalives_idle",
                          "dbname", nullptr};
    const char* values[] = {"10", "sandpiper", "60", uri.c_str(), nullptr};
    PGconn* conn = PQconnectdbParams(keys, values, 1);
    if (!conn) return {dao::DbError::Io, "out of memory"};
    auto connection = std::make_shared<PgConnection>(conn);
    if (PQstatus(conn) != CONNECTION_OK) {
        const std::string message(trim_ascii(PQerrorMessage(conn)));
        const bool missing = message.find("does not exist") != std::string::npos;
        return {missing ? dao::DbError::NotFound : dao::DbError::Io,
                "cannot connect to " + shown_uri(uri) + ": " + message};
    }
    PQsetNoticeProcessor(conn, discard_notice, nullptr);
    if (PQsetClientEncoding(conn, "UTF8") != 0) {
        return {dao::DbError::Io, "the server cannot talk UTF-8"};
    }
    for (const char* setting : kSessionSettings) {
        if (auto status = connection->run(setting); !status) return status;
    }

    // The collation and the Yes/No type the translated statements name. A database made by
    // init-db has both; otherwise they are made here when the account may, and a statement
    // that needs one fails on its own when it may not.
    PgResult have;
    if (auto status = connection->run(
            std::string("SELECT (SELECT count(*) FROM pg_collation WHERE collname = '") +
                kPgCaseBlindCollation +
                "' AND pg_collation_is_visible(oid)), (SELECT count(*) FROM pg_type WHERE "
                "typname = '" +
                kPgYesNoType + "' AND pg_type_is_visible(oid))",
            have);
        !status) {
        return status;
    }
    if (have.text(0, 0) == "0") {
        connection->run(std::string("CREATE COLLATION IF NOT EXISTS ") + kPgCaseBlindCollation +
                        " (provider = icu, locale = 'und-u-ks-level2', deterministic = false)");
    }
    if (have.text(0, 1) == "0") {
        connection->run(std::string("CREATE DOMAIN ") + kPgYesNoType + " AS smallint");
    }
    out = std::move(connection);
    return {};
}

dao::DbStatus PgConnection::run(const std::string& sql,
                                std::span<const std::optional<std::string>> params, PgResult& out) {
    if (!conn_) return closed_status();
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
    PgResult result(PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                 values.data(), nullptr, nullptr, 0));
    const ExecStatusType status = result.get() ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
        out = std::move(result);
        return {};
    }
    if (in_transaction_) spoiled_ = true;
    return failure(result.get());
}

dao::DbStatus PgConnection::run_alone(const std::string& sql) {
    if (!in_transaction_ || spoiled_) return run(sql);
    if (auto status = run("SAVEPOINT sandpiper_statement"); !status) return status;
    const auto status = run(sql);
    if (status) return run("RELEASE SAVEPOINT sandpiper_statement");
    spoiled_ = false;
    if (!run("ROLLBACK TO SAVEPOINT sandpiper_statement")) spoiled_ = true;
    return status;
}

dao::DbStatus PgConnection::begin() {
    if (!conn_) return closed_status();
    rollback();
    if (auto status = run("BEGIN"); !status) return status;
    in_transaction_ = true;
    spoiled_ = false;
    return {};
}

dao::DbStatus PgConnection::commit() {
    if (!conn_) return closed_status();
    if (!in_transaction_) return {dao::DbError::NotEditing, "no transaction to commit"};
    if (spoiled_) {
        rollback();
        return {dao::DbError::Io, "a statement of the transaction failed; none of it was stored"};
    }
    PgResult result;
    in_transaction_ = false;
    if (auto status = run("COMMIT", {}, result); !status) return status;
    // A transaction the server had already failed ends in a rollback that is no error.
    if (std::string_view(PQcmdStatus(result.get())) != "COMMIT") {
        return {dao::DbError::Io, "the server rolled the transaction back"};
    }
    return {};
}

void PgConnection::rollback() {
    if (conn_ && in_transaction_) PgResult(PQexec(conn_, "ROLLBACK"));
    in_transaction_ = false;
    spoiled_ = false;
}

dao::DbStatus PgConnection::table_info(std::string_view table, PgTable& out) {
    const std::optional<std::string> name[] = {std::string(table)};
    PgResult found;
    if (auto status =
            run("SELECT c.oid, c.relname, c.relkind FROM pg_class c WHERE c.relkind IN ('r', 'p', "
                "'v', 'm', 'f') AND pg_table_is_visible(c.oid) AND lower(c.relname) = lower($1) "
                "ORDER BY c.relname = $1 DESC, c.relname LIMIT 1",
                name, found);
        !status) {
        return status;
    }
    if (found.rows() == 0) return {dao::DbError::NotFound, "no table " + std::string(table)};
    out = PgTable{};
    out.info.name = found.text(0, 1);
    const std::string kind = found.text(0, 2);
    out.info.is_view = kind == "v" || kind == "m";

    const std::optional<std::string> oid[] = {found.text(0, 0)};
    PgResult columns;
    if (auto status = run("SELECT a.attname, format_type(a.atttypid, a.atttypmod), t.typname FROM "
                          "pg_attribute a JOIN pg_type t ON t.oid = a.atttypid WHERE a.attrelid = "
                          "$1::oid AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
                          oid, columns);
        !status) {
        return status;
    }
    for (int i = 0; i < columns.rows(); ++i) {
        const std::string column = columns.text(i, 0);
        std::string type = columns.text(i, 1);
        const std::string type_name = columns.text(i, 2);
        if (column == kPgRowKey) {
            out.has_row_key = true;
            continue;
        }
        bool native = false;
        if (type_name == kPgYesNoType) {
            type = "YESNO";
        } else if (type_name == "bool") {
            type = "BOOLEAN";
            native = true;
        } else if (type_name.starts_with("timestamp")) {
            type = "TIMESTAMP";
        }
        out.info.columns.push_back(classify_column(column, type));
        out.native_boolean.push_back(native);
    }

    // A numeric column that holds nothing but 0, 1 and -1 is a Yes/No column prepared
    // without a Boolean type, as the SQLite engine reads it.
    for (ColumnInfo& column : out.info.columns) {
        if (column.kind != ColumnKind::Integer && column.kind != ColumnKind::Number) continue;
        const std::string c = quote_name(column.name);
        const std::string t = quote_name(out.info.name);
        PgResult check;
        if (auto status = run("SELECT EXISTS (SELECT 1 FROM " + t + " WHERE " + c +
                                  " IS NOT NULL) AND NOT EXISTS (SELECT 1 FROM " + t + " WHERE " +
                                  c + " IS NOT NULL AND " + c + " NOT IN (0, 1, -1))",
                              check);
            !status) {
            return status;
        }
        if (check.rows() == 1 && check.text(0, 0) == "t") column.holds_yes_no = true;
    }
    return {};
}

dao::DbStatus PgConnection::failure(const PGresult* result) const {
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    std::string message =
        primary ? std::string(primary)
                : std::string(trim_ascii(conn_ ? PQerrorMessage(conn_) : "no session"));
    if (!state) return {dao::DbError::Io, message};
    const std::string_view code(state);
    if (code == "42P01" || code == "42703" || code == "3D000" || code == "42704") {
        return {dao::DbError::NotFound, message};
    }
    if (code == "22001") return {dao::DbError::TooLong, message};
    if (code.starts_with("22") || code.starts_with("23")) return {dao::DbError::BadValue, message};
    if (code == "55P03" || code == "40001" || code == "40P01" || code == "57014") {
        return {dao::DbError::Busy, message};
    }
    if (code.starts_with("42")) return {dao::DbError::Syntax, message};
    return {dao::DbError::Io, message};
}

std::optional<std::string> parameter_text(const Cell& cell) {
    if (dao::is_null(cell)) return std::nullopt;
    if (const auto* s = std::get_if<std::string>(&cell)) return *s;
    if (const auto* b = std::get_if<bool>(&cell)) return std::string(*b ? "1" : "0");
    if (const auto* n = std::get_if<std::int64_t>(&cell)) return std::to_string(*n);
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", std::get<double>(cell));
    return std::string(text);
}

Cell result_cell(const PgResult& result, int row, int column) {
    if (result.is_null(row, column)) return std::monostate{};
    const std::string text = result.text(row, column);
    switch (PQftype(result.get(), column)) {
        case kBoolOid:
            return std::int64_t{text == "t" ? 1 : 0};
        case kInt2Oid:
        case kInt4Oid:
        case kInt8Oid: {
            std::int64_t n = 0;
            std::from_chars(text.data(), text.data() + text.size(), n);
            return n;
        }
        case kFloat4Oid:
        case kFloat8Oid:
        case kNumericOid:
            return std::strtod(text.c_str(), nullptr);
        default:
            return text;
    }
}

}  // namespace sandpiper::db
