#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/ColumnInfo.h"
#include "db/Dao.h"

// The one place where the Jet SQL that the system issues becomes SQLite's dialect:
//  - "..." and '...' are string literals; [name] is a name;
//  - #yyyy/mm/dd# is a date literal, & joins texts, TRUE and FALSE are 1 and 0;
//  - a PARAMETERS declaration names the bound parameters, in order; ? is one too;
//  - in conditions, groups and sorts, a reference to a text column compares without regard
//    to case, and one to a Yes/No column as 1/0 however the file spells True and False.
// The same statements can be given PostgreSQL's dialect instead, for the shared inventory.
namespace sandpiper::db {

enum class Dialect { Sqlite, Postgres };

// The PostgreSQL spellings the translated statements rely on: a case-blind collation, the
// Yes/No type that CREATE TABLE gives such columns, and the hidden column that numbers the
// rows of every table made through the engine, as SQLite's rowid does.
inline constexpr const char* kPgCaseBlindCollation = "jet_case_blind";
inline constexpr const char* kPgYesNoType = "sandpiper_yesno";
inline constexpr const char* kPgRowKey = "sandpiper_rowid";

// Name of the collation and of the function the translated statements rely on; every
// connection registers both.
inline constexpr const char* kCaseBlindCollation = "JET_CASE_BLIND";
inline constexpr const char* kYesNoFunction = "jet_yes_no";

// Looks up a table of the open database; nullptr when it has none of that name.
using TableLookup = std::function<const TableInfo*(std::string_view table)>;

struct Translation {
    std::string sql;
    int parameter_count = 0;
    bool is_select = false;
    // For "SELECT cols FROM one_table [WHERE ...] [ORDER BY ...]": the table, the columns
    // chosen (empty for *), and a statement giving the chosen rows' rowids in order. In the
    // PostgreSQL dialect `from_sql` is the statement from its FROM on, for the engine to
    // choose the row key itself, and `ordered` says whether it has an ORDER BY.
    struct SingleTable {
        std::string table;
        std::vector<std::string> columns;
        std::string rowid_sql;
        std::string from_sql;
        bool ordered = false;
    };
    std::optional<SingleTable> single_table;
};

// Translates one statement. Fails with Syntax for a text that cannot be read (an open
// quote or bracket, a bad date literal, a second statement after the first).
dao::DbStatus translate_statement(std::string_view jet, const TableLookup& tables, Translation& out,
                                  Dialect dialect = Dialect::Sqlite);

// Translates a filter, an expression over the columns of `table`.
dao::DbStatus translate_filter(std::string_view jet, const TableInfo& table, Translation& out,
                               Dialect dialect = Dialect::Sqlite);

// The SQLite spelling of a name: double-quoted, inner quotes doubled.
std::string quote_name(std::string_view name);

// True when `source` is a bare table name (optionally in brackets) and not a query.
bool is_table_name(std::string_view source, std::string& name);

}  // namespace sandpiper::db
