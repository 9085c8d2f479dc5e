#pragma once

#include <string>
#include <string_view>

namespace sandpiper {

// The numeric value of a text as the runs test it: leading blanks skipped, then an optional
// sign, digits and a decimal point read as far as they go; 0 when no digit comes first.
double numeric_value(std::string_view text);

// The text with its ASCII letters in upper case; other characters are kept as they are.
std::string upper_ascii(std::string_view text);

}  // namespace sandpiper
