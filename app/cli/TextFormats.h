#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sandpiper::cli {

// How CSV lines end and whether the text opens with a byte-order mark. RFC 4180 asks for
// CR LF; Unix tools expect LF, and Excel in a Japanese locale reads UTF-8 only behind a BOM.
struct CsvStyle {
    bool excel = false;
    // For a terminal: control characters inside the fields are written out (\x1b), so that
    // a name read from a remote host cannot drive the terminal.
    bool terminal = false;
    std::string_view line_end() const { return excel ? "\r\n" : "\n"; }
};

// One CSV record (RFC 4180): a field holding a comma, a quote, CR or LF is quoted, its
// quotes doubled. A missing value is an empty field. For Excel a field that starts a formula
// gets a leading apostrophe, so that a text a PC chose never runs in the spreadsheet.
std::string csv_record(const std::vector<std::optional<std::string>>& fields,
                       const CsvStyle& style);
std::string csv_start(const CsvStyle& style);

// Whether a spreadsheet that opens CSV takes a cell of `text` for a formula: it begins with
// =, +, - or @, or with a tab or a carriage return, which Excel skips before them.
bool starts_formula(std::string_view text);
// Whether a spreadsheet that opens CSV turns `text` into a number, a date or a time, so that
// "10.0" becomes 10 and "0123" 123: digits with the separators of numbers, dates and times,
// a sign, a percent sign or an exponent.
bool reads_as_figure(std::string_view text);
// `text`, behind an apostrophe where it reads as a figure, for the text columns of a CSV
// meant for a spreadsheet: a version or an ID stays the text it is.
std::string spreadsheet_text(std::string_view text);

// A JSON string literal: quotes, backslashes and every control character escaped, a byte
// that is not part of a UTF-8 character as U+FFFD, the rest of the text as it is.
std::string json_string(std::string_view text);
// A JSON string, or null for a missing value.
std::string json_value(const std::optional<std::string>& text);

// Text for HTML element content and quoted attribute values.
std::string html_escape(std::string_view text);

}  // namespace sandpiper::cli
