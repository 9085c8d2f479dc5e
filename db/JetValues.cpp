#include "db/JetValues.h"

#include <array>
#include <cstdio>

#include "base/AsciiText.h"
#include "base/Utf8.h"

namespace sandpiper::db {
namespace {

// Decodes one UTF-8 sequence at `pos`. A malformed byte stands for itself, shifted above the
// Unicode range, so that every byte string still has a place in the order.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
    const Utf8Step step = utf8_step(s, pos);
    pos += step.length;
    return step.valid ? step.code_point : 0x110000 + step.code_point;
}

// Simple case folding for the scripts an office directory holds: Latin (ASCII, Latin-1,
// Latin Extended-A), Greek, Cyrillic and the full-width Latin letters of Japanese text.
// Kana and kanji have no case.
char32_t fold(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c + 0x20;
    if (c < 0x80) return c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
    if (c >= 0x100 && c <= 0x137) return c | 1;
    if (c >= 0x139 && c <= 0x148) return (c & 1) ? c + 1 : c;
    if (c >= 0x14A && c <= 0x177) return c | 1;
    if (c == 0x178) return 0xFF;
    if (c >= 0x179 && c <= 0x17E) return (c & 1) ? c + 1 : c;
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    if (c >= 0xFF21 && c <= 0xFF3A) return c + 0x20;
    return c;
}

bool read_number(std::string_view text, std::size_t& pos, int min_digits, int max_digits,
                 int& out) {
    int digits = 0;
    int value = 0;
    while (pos < text.size() && digits < max_digits && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + (text[pos] - '0');
        ++pos;
        ++digits;
    }
    if (digits < min_digits) return false;
    out = value;
    return true;
}

bool is_leap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
    static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

}  // namespace

int compare_ignoring_case(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const char32_t x = fold(next_code_point(a, i));
        const char32_t y = fold(next_code_point(b, j));
        if (x != y) return x < y ? -1 : 1;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

std::size_t character_count(std::string_view utf8) {
    std::size_t count = 0;
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        next_code_point(utf8, pos);
        ++count;
    }
    return count;
}

std::string well_formed_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Utf8Step step = utf8_step(text, pos);
        const char32_t cp = step.code_point;
        // A code point below the least its length may carry is an overlong form.
        constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        const char32_t least = kLeast[step.length];
        if (step.valid && cp >= least && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
            out.append(text.substr(pos, step.length));
            pos += step.length;
        } else {
            out += "\xEF\xBF\xBD";
            ++pos;
            // The continuation bytes of the broken sequence go with it.
            while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80)
                ++pos;
        }
    }
    return out;
}

std::string_view first_characters(std::string_view utf8, std::size_t characters) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < characters && pos < utf8.size(); ++n) next_code_point(utf8, pos);
    return utf8.substr(0, pos);
}

std::optional<DateTime> parse_date(std::string_view text) {
    DateTime d;
    std::size_t pos = 0;
    if (!read_number(text, pos, 4, 4, d.year)) return std::nullopt;
    if (pos >= text.size() || (text[pos] != '/' && text[pos] != '-')) return std::nullopt;
    const char separator = text[pos++];
    if (!read_number(text, pos, 1, 2, d.month)) return std::nullopt;
    if (pos >= text.size() || text[pos] != separator) return std::nullopt;
    ++pos;
    if (!read_number(text, pos, 1, 2, d.day)) return std::nullopt;
    if (d.year < 100 || d.month < 1 || d.month > 12) return std::nullopt;
    if (d.day < 1 || d.day > days_in_month(d.year, d.month)) return std::nullopt;
    if (pos == text.size()) return d;
    if (text[pos] != ' ' && text[pos] != 'T') return std::nullopt;
    ++pos;
    d.has_time = true;
    if (!read_number(text, pos, 1, 2, d.hour)) return std::nullopt;
    if (pos >= text.size() || text[pos] != ':') return std::nullopt;
    ++pos;
    if (!read_number(text, pos, 2, 2, d.minute)) return std::nullopt;
    if (pos < text.size() && text[pos] == ':') {
        ++pos;
        if (!read_number(text, pos, 2, 2, d.second)) return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;
    if (d.hour > 23 || d.minute > 59 || d.second > 59) return std::nullopt;
    return d;
}

namespace {

std::string format_date(const DateTime& d, char separator) {
    char buffer[32];
    int n = std::snprintf(buffer, sizeof buffer, "%04d%c%02d%c%02d", d.year, separator, d.month,
                          separator, d.day);
    if (d.has_time && n > 0) {
        std::snprintf(buffer + n, sizeof buffer - static_cast<std::size_t>(n), " %02d:%02d:%02d",
                      d.hour, d.minute, d.second);
    }
    return buffer;
}

}  // namespace

std::string format_stored_date(const DateTime& d) {
    return format_date(d, '-');
}

std::string format_shown_date(const DateTime& d) {
    return format_date(d, '/');
}

std::optional<bool> parse_yes_no(std::string_view text) {
    for (std::string_view yes : {"true", "yes", "on", "-1", "1"}) {
        if (equals_ignoring_ascii_case(text, yes)) return true;
    }
    for (std::string_view no : {"false", "no", "off", "0"}) {
        if (equals_ignoring_ascii_case(text, no)) return false;
    }
    return std::nullopt;
}

}  // namespace sandpiper::db
