#pragma once

#include <string_view>

namespace sandpiper {

// The system's test of whether a value is present: the text sorts after the one-character
// text " " in code order. Empty, a single blank, or a text that begins below the blank is
// not present; two blanks are.
constexpr bool Greater_Than_Blank(std::string_view text) {
    if (text.empty()) return false;
    const auto first = static_cast<unsigned char>(text.front());
    if (first != ' ') return first > ' ';
    return text.size() > 1;
}

// The text before the first NUL, as a read into a NUL-filled buffer yields it.
constexpr std::string_view before_nul(std::string_view data) {
    const auto nul = data.find('\0');
    return nul == std::string_view::npos ? data : data.substr(0, nul);
}

}  // namespace sandpiper
