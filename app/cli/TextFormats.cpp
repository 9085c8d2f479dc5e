#include "app/cli/TextFormats.h"

#include <cstdio>

#include "app/AddressText.h"
#include "app/Summary.h"
#include "base/Utf8.h"

namespace sandpiper::cli {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

bool starts_formula(std::string_view text) {
    return !text.empty() &&
           std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

bool reads_as_figure(std::string_view typed) {
    // Excel in a Japanese locale reads full-width digits as digits too.
    const std::string ascii = ascii_address_text(typed);
    std::string_view text = ascii;
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.size() >= 2 && text.front() == '(' && text.back() == ')')
        text = text.substr(1, text.size() - 2);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    if (!text.empty() && text.back() == '%') text.remove_suffix(1);
    if (text.empty() || (!is_digit(text.front()) && text.front() != '.')) return false;
    bool digit = false;
    int dots = 0;
    bool exponent = false;
    bool other_separator = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (is_digit(c)) {
            digit = true;
        } else if (c == '.') {
            ++dots;
        } else if (c == ',' || c == '/' || c == '-' || c == ':') {
            other_separator = true;
        } else if ((c == 'e' || c == 'E') && !exponent && digit && i + 1 < text.size()) {
            // 12E4 is 120000 to a spreadsheet: the classic loss of a part number.
            exponent = true;
            if (text[i + 1] == '+' || text[i + 1] == '-') ++i;
        } else {
            return false;
        }
    }
    // Four or more dotted parts (an IPv4 address, a long version) are no figure to either.
    return digit && (dots < 3 || other_separator || exponent);
}

std::string spreadsheet_text(std::string_view text) {
    return reads_as_figure(text) ? "'" + std::string(text) : std::string(text);
}

std::string csv_record(const std::vector<std::optional<std::string>>& fields,
                       const CsvStyle& style) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += ',';
        if (!fields[i]) continue;
        std::string field = style.terminal ? escape_controls(*fields[i]) : *fields[i];
        // A spreadsheet would run it: the apostrophe makes it the text it is.
        if (style.excel && starts_formula(field)) field.insert(0, 1, '\'');
        if (field.find_first_of(",\"\r\n") == std::string::npos) {
            out += field;
            continue;
        }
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
                if (byte < 0x20 || byte == 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
                    out += escaped;
                } else if (byte < 0x80) {
                    out += c;
                } else if (const Utf8Step step = utf8_step(text, i); !well_formed(step)) {
                    // JSON is UTF-8 text: a byte that is not part of a character cannot be
                    // carried, and a reader would refuse the whole document for it.
                    out += "\\ufffd";
                } else if (step.code_point <= 0x9F) {
                    // U+0080 to U+009F are controls as well.
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x",
                                  static_cast<unsigned>(step.code_point));
                    out += escaped;
                    i += step.length - 1;
                } else {
                    out.append(text, i, step.length);
                    i += step.length - 1;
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
