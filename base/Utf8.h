#pragma once

#include <cstddef>
#include <string_view>

namespace sandpiper {

// One step through a UTF-8 text: the code point that starts at `at` and its length. A byte
// that does not start a well-formed sequence is one step of length 1 with `valid` false, so
// that callers can carry it on as it is instead of losing it.
struct Utf8Step {
    char32_t code_point = 0;
    std::size_t length = 1;
    bool valid = false;
};

constexpr Utf8Step utf8_step(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return {lead, 1, true};
    std::size_t length = 0;
    char32_t cp = 0;
    if (lead >= 0xC0 && lead < 0xE0) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        length = 3;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead < 0xF8) {
        length = 4;
        cp = lead & 0x07;
    } else {
        return {lead, 1, false};
    }
    if (at + length > text.size()) return {lead, 1, false};
    for (std::size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(text[at + k]);
        if ((c & 0xC0) != 0x80) return {lead, 1, false};
        cp = (cp << 6) | (c & 0x3F);
    }
    return {cp, length, true};
}

// Whether `step` read a character in its shortest form: no overlong form, no surrogate and
// no point past U+10FFFF.
constexpr bool well_formed(const Utf8Step& step) {
    constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    const char32_t point = step.code_point;
    return step.valid && point >= kShortest[step.length] && point <= 0x10FFFF &&
           (point < 0xD800 || point > 0xDFFF);
}

}  // namespace sandpiper
