#include "db/ColumnInfo.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "base/AsciiText.h"
#include "db/JetValues.h"

namespace sandpiper::db {
namespace {

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

// The leading words of a type name, before any "(n)", with runs of blanks made one.
std::string base_name(std::string_view upper) {
    std::string out;
    for (char c : upper.substr(0, upper.find('('))) {
        if (is_ascii_blank(c)) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::optional<std::size_t> size_argument(std::string_view upper) {
    const auto open = upper.find('(');
    if (open == std::string_view::npos) return std::nullopt;
    std::size_t pos = open + 1;
    while (pos < upper.size() && upper[pos] == ' ') ++pos;
    std::size_t n = 0;
    const auto* begin = upper.data() + pos;
    const auto* end = upper.data() + upper.size();
    const auto [ptr, ec] = std::from_chars(begin, end, n);
    if (ec != std::errc() || ptr == begin || n == 0) return std::nullopt;
    return n;
}

bool parse_integer(std::string_view text, std::int64_t& out) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && ptr == text.data() + text.size() && !text.empty();
}

bool parse_real(std::string_view text, double& out) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && ptr == text.data() + text.size() && !text.empty() &&
           std::isfinite(out);
}

dao::DbStatus refuse(const ColumnInfo& column, std::string_view why) {
    return {dao::DbError::BadValue, "column " + column.name + ": " + std::string(why)};
}

}  // namespace

ColumnInfo classify_column(std::string name, std::string declared_type) {
    ColumnInfo info;
    info.name = std::move(name);
    const std::string upper = upper_ascii(declared_type);
    const std::string base = base_name(upper);
    info.declared_type = std::move(declared_type);

    if (base == "BOOLEAN" || base == "BOOL" || base == "BIT" || base == "YESNO" ||
        base == "LOGICAL" || base == "YES/NO") {
        info.kind = ColumnKind::YesNo;
    } else if (base == "DATE" || base == "DATETIME" || base == "TIMESTAMP") {
        info.kind = ColumnKind::Date;
    } else if (contains(base, "INT")) {
        info.kind = ColumnKind::Integer;
    } else if (contains(base, "CHAR") || contains(base, "CLOB") || contains(base, "TEXT") ||
               base == "MEMO" || base == "STRING") {
        info.kind = ColumnKind::Text;
        info.max_characters = size_argument(upper);
    } else if (base.empty() || contains(base, "BLOB")) {
        info.kind = ColumnKind::Any;
    } else {
        info.kind = ColumnKind::Number;
    }
    return info;
}

int TableInfo::index_of(std::string_view column) const {
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].name.size() == column.size() &&
            compare_ignoring_case(columns[i].name, column) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

dao::DbStatus to_cell(const ColumnInfo& column, const dao::Value& value, Cell& out) {
    if (dao::is_null(value)) {
        out = std::monostate{};
        return {};
    }
    const auto* text = std::get_if<std::string>(&value);
    const auto* flag = std::get_if<bool>(&value);
    const auto* integer = std::get_if<std::int64_t>(&value);
    const auto* real = std::get_if<double>(&value);

    switch (column.kind) {
        case ColumnKind::Text: {
            // A text past the declared size is cut there rather than lost, and one that is not
            // well-formed keeps its readable part.
            std::string s = well_formed_utf8(text ? *text : dao::as_text(value).value_or(""));
            if (column.max_characters && character_count(s) > *column.max_characters) {
                s = std::string(first_characters(s, *column.max_characters));
            }
            out = std::move(s);
            return {};
        }
        case ColumnKind::YesNo: {
            if (flag) {
                out = std::int64_t{*flag ? 1 : 0};
            } else if (integer) {
                out = std::int64_t{*integer != 0 ? 1 : 0};
            } else if (real) {
                out = std::int64_t{*real != 0.0 ? 1 : 0};
            } else if (auto parsed = parse_yes_no(*text)) {
                out = std::int64_t{*parsed ? 1 : 0};
            } else {
                return refuse(column, "not a Yes/No value");
            }
            return {};
        }
        case ColumnKind::Date: {
            if (!text) return refuse(column, "a date is written as a yyyy/mm/dd text");
            const auto date = parse_date(*text);
            if (!date) return refuse(column, "not a date");
            out = format_stored_date(*date);
            return {};
        }
        case ColumnKind::Integer: {
            std::int64_t n = 0;
            if (flag) {
                n = *flag ? 1 : 0;
            } else if (integer) {
                n = *integer;
            } else if (real) {
                if (*real != std::floor(*real) || std::fabs(*real) > 9.0e18) {
                    return refuse(column, "not a whole number");
                }
                n = static_cast<std::int64_t>(*real);
            } else if (!parse_integer(*text, n)) {
                const auto parsed = parse_yes_no(*text);
                if (!parsed) return refuse(column, "not a whole number");
                n = *parsed ? 1 : 0;
            }
            out = n;
            return {};
        }
        case ColumnKind::Number: {
            if (flag) {
                out = std::int64_t{*flag ? 1 : 0};
            } else if (integer || real) {
                out = value;
            } else {
                std::int64_t n = 0;
                double d = 0;
                if (parse_integer(*text, n)) {
                    out = n;
                } else if (parse_real(*text, d)) {
                    out = d;
                } else if (const auto parsed = parse_yes_no(*text); parsed && column.holds_yes_no) {
                    out = std::int64_t{*parsed ? 1 : 0};
                } else {
                    // As SQLite itself does for such a column: a text that is no number is
                    // kept as the text it is.
                    out = *text;
                }
            }
            return {};
        }
        case ColumnKind::Any:
            if (flag) {
                out = std::int64_t{*flag ? 1 : 0};
            } else {
                out = value;
            }
            return {};
    }
    return refuse(column, "unknown column type");
}

dao::Value from_cell(const ColumnInfo& column, const Cell& cell) {
    if (dao::is_null(cell)) return cell;
    if (column.holds_yes_no) {
        if (const auto* n = std::get_if<std::int64_t>(&cell); n && *n >= -1 && *n <= 1) {
            return *n != 0;
        }
        if (const auto* d = std::get_if<double>(&cell); d && (*d == 0 || *d == 1 || *d == -1)) {
            return *d != 0.0;
        }
        return cell;
    }
    const ColumnKind kind = column.kind;
    if (kind == ColumnKind::YesNo) {
        if (const auto* n = std::get_if<std::int64_t>(&cell)) return *n != 0;
        if (const auto* d = std::get_if<double>(&cell)) return *d != 0.0;
        if (const auto* s = std::get_if<std::string>(&cell)) {
            if (auto parsed = parse_yes_no(*s)) return *parsed;
        }
        return cell;
    }
    if (kind == ColumnKind::Date) {
        if (const auto* s = std::get_if<std::string>(&cell)) {
            if (auto date = parse_date(*s)) return format_shown_date(*date);
        }
    }
    return cell;
}

}  // namespace sandpiper::db
