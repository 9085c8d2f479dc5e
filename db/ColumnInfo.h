#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/Dao.h"

namespace sandpiper::db {

// What a column holds, taken from its declared type the way SQLite reads type names, with
// the Jet types that the inventory database uses on top.
enum class ColumnKind {
    Text,     // CHAR, VARCHAR, TEXT, CLOB, MEMO...; optionally with a size in characters
    YesNo,    // BOOLEAN, BIT, YESNO, LOGICAL
    Date,     // DATE, DATETIME, TIMESTAMP
    Integer,  // any type name containing INT
    Number,   // REAL, FLOAT, DOUBLE, NUMERIC, DECIMAL, and any other type name
    Any,      // no type, or BLOB
};

struct ColumnInfo {
    std::string name;
    std::string declared_type;
    ColumnKind kind = ColumnKind::Any;
    std::optional<std::size_t> max_characters;  // the n of VARCHAR(n)
    // A numeric column that held nothing but 0, 1 and -1 when the set was opened: a Yes/No
    // column prepared without a Boolean type. Those three values read as booleans; it still
    // stores any number it is given.
    bool holds_yes_no = false;

    bool is_yes_no() const { return kind == ColumnKind::YesNo || holds_yes_no; }
};

// Classifies a declared type. A numeric column becomes Yes/No only by what it holds; see
// Connection::table_info.
ColumnInfo classify_column(std::string name, std::string declared_type);

struct TableInfo {
    std::string name;  // as the schema spells it
    bool is_view = false;
    std::vector<ColumnInfo> columns;

    // Column names are matched without regard to case; -1 when there is no such column.
    int index_of(std::string_view column) const;
};

// A value as the file stores it: Null, text, integer or real (never a bool).
using Cell = dao::Value;

// Converts a value set by a caller into what the column stores: a text past the declared
// size is cut at that size on a character boundary, and one that is not well-formed UTF-8
// has U+FFFD in place of its broken sequences. Fails with BadValue for a value the column
// cannot take; the caller then leaves the column as it was.
dao::DbStatus to_cell(const ColumnInfo& column, const dao::Value& value, Cell& out);

// Converts a stored value into what a caller reads: Yes/No columns as booleans, dates as
// "yyyy/mm/dd" texts, Null kept apart from the empty text.
dao::Value from_cell(const ColumnInfo& column, const Cell& cell);

}  // namespace sandpiper::db
