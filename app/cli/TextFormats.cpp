/*
 * Builds the pieces of text output: CSV records, JSON strings and HTML text. Each function returns
 * a new string and keeps no state, so callers join the pieces themselves. For CSV that means
 * csv_start once, then csv_record for each row, with the same style throughout.
 */
#include "app/cli/TextFormats.h"

#include <cstdio>

#include "app/Summary.h"

namespace sandpiper::cli {

std::string csv_record(const std::vector<std::optional<std::string>>& fields,
                       const CsvStyle& style) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += ',';
        // The comma is already written, so a missing value keeps its column: a, missing, c gives
        // a,,c. An empty string looks the same.
        if (!fields[i]) continue;
        // Escaping comes before the quoting test, so that the test sees the text that is really
        // written.
        const std::string field = style.terminal ? escape_controls(*fields[i]) : *fields[i];
        if (field.find_first_of(",\"\r\n") == std::string::npos) {
            out += field;
            continue;
        }
        // For example, a"b becomes "a""b".
        out += '"';
        for (const char c : field) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    out += style.line_end();
    return out;
}

std::string csv_start(const CsvStyle& style) {
    return style.excel ? "\xEF\xBB\xBF" : "";
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the test for
        // controls below 0x20; the unsigned copy prevents that.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // U+0080 to U+009F (C2 80 to C2 9F) are controls as well.
                if (byte == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x",
                                  static_cast<unsigned char>(text[++i]));
                    out += escaped;
                } else if (byte < 0x20 || byte == 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

// Keeps a missing value (null) distinct from an empty one ("").
std::string json_value(const std::optional<std::string>& text) {
    return text ? json_string(*text) : "null";
}

std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // One pass over the input, so the ampersands of inserted entities are not escaped again.
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace sandpiper::cli
