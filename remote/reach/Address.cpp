#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/reach/Reachability.h"

namespace sandpiper {

namespace {

// A decimal integer with optional blanks around it and an optional sign, within
// [low, high]. Anything but digits is not a number, a fraction included: the fourth piece
// keeps whatever follows the third dot ("4.5" of 1.2.3.4.5), and rounding it would aim the
// survey at a host nobody typed.
std::optional<std::int64_t> decimal_in_range(std::string_view text, std::int64_t low,
                                             std::int64_t high) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Large enough to tell any out-of-range value, small enough never to overflow.
    constexpr std::int64_t kCap = std::int64_t{1} << 40;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        if (value < kCap) value = value * 10 + (c - '0');
    }
    if (negative) value = -value;
    if (value < low || value > high) return std::nullopt;
    return value;
}

// Position (from 1) of the first dot at or after `start`, 0 when there is none.
std::size_t dot_from(std::string_view text, std::size_t start) {
    if (start < 1 || start > text.size()) return 0;
    const std::size_t at = text.find('.', start - 1);
    return at == std::string_view::npos ? 0 : at + 1;
}

// The `length` characters from position `start` (from 1), fewer at the end of the text;
// nothing when the length would be negative.
std::optional<std::string_view> middle(std::string_view text, std::size_t start,
                                       std::int64_t length) {
    if (length < 0) return std::nullopt;
    if (start > text.size()) return std::string_view{};
    return text.substr(start - 1, static_cast<std::size_t>(length));
}

std::string piece_text(std::optional<std::string_view> piece) {
    if (!piece) return {};
    const auto value = decimal_in_range(*piece, -32768, 32767);
    return value ? std::to_string(*value) : std::string{};
}

}  // namespace

std::string Address_Check(std::string_view typed) {
    const auto n = static_cast<std::int64_t>(typed.size());
    const std::size_t p1 = dot_from(typed, 1);
    const std::size_t p2 = dot_from(typed, p1 + 1);
    const std::size_t p3 = dot_from(typed, p2 + 1);
    const auto s1 = static_cast<std::int64_t>(p1);
    const auto s2 = static_cast<std::int64_t>(p2);
    const auto s3 = static_cast<std::int64_t>(p3);
    return piece_text(middle(typed, 1, s1 - 1)) + "." +
           piece_text(middle(typed, p1 + 1, s2 - s1 - 1)) + "." +
           piece_text(middle(typed, p2 + 1, s3 - s2 - 1)) + "." +
           piece_text(middle(typed, p3 + 1, n - s3));
}

std::int32_t Address_To_Long(std::string_view text) {
    std::vector<std::string_view> parts;
    while (parts.size() < 4) {
        const std::size_t dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    if (parts.size() < 4) return 0;
    std::uint32_t address = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto value = decimal_in_range(parts[i], INT32_MIN, INT32_MAX);
        if (!value) return 0;
        // Two's complement keeps the low eight bits of a negative part too, as its
        // hexadecimal form does.
        address |= (static_cast<std::uint32_t>(*value) & 0xFFU) << (8 * i);
    }
    return static_cast<std::int32_t>(address);
}

}  // namespace sandpiper
