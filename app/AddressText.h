#pragma once

#include <string>
#include <string_view>

namespace sandpiper {

// What a Japanese keyboard types into the address box, as the address it means: the
// full-width digits (U+FF10 to U+FF19) and the full-width full stop (U+FF0E) become their
// ASCII forms, so that "１２７．０．０．１" is 127.0.0.1. Every other character stays.
std::string ascii_address_text(std::string_view typed);

}  // namespace sandpiper
