#pragma once

#include <string>
#include <string_view>

#include "base/AsciiText.h"

namespace sandpiper {

// The numeric value of a text as the runs test it: leading blanks skipped, then an optional
// sign, digits and a decimal point read as far as they go; 0 when no digit comes first.
double numeric_value(std::string_view text);

}  // namespace sandpiper
