#pragma once

#include <string>
#include <string_view>

namespace sandpiper {

// What a Japanese keyboard types into the address box, as the address it means: the
// full-width digits (U+FF10 to U+FF19) and the full-width full stop (U+FF0E) become their
// ASCII forms, so that "１２７．０．０．１" is 127.0.0.1. Every other character stays.
std::string ascii_address_text(std::string_view typed);

// What the operator hears of an address box text that is neither an address nor a name.
inline constexpr std::string_view kNotAnAddress = "not an IPv4 address or a host name";

// Whether the address box's text (its full-width forms already made ASCII) can name a host
// at all: a dotted IPv4 address as Address_Check reads it (four pieces of 0 to 255; blanks
// around a piece and leading zeros allowed), or a host name as Is_Host_Name has it. A text
// of digits and dots alone is never a name, so "127.0.3" and "1.2.3.4.5" are neither and
// are refused before any connection or lookup.
bool is_address_or_host_name(std::string_view typed);

}  // namespace sandpiper
