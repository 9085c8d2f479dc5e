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
// quotes doubled. A missing value is an empty field.
std::string csv_record(const std::vector<std::optional<std::string>>& fields,
                       const CsvStyle& style);
std::string csv_start(const CsvStyle& style);

// A JSON string literal: quotes, backslashes and every control character escaped, the rest
// of the UTF-8 text as it is.
std::string json_string(std::string_view text);
// A JSON string, or null for a missing value.
std::string json_value(const std::optional<std::string>& text);

// Text for HTML element content and quoted attribute values.
std::string html_escape(std::string_view text);

}  // namespace sandpiper::cli
