#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sandpiper {

// The number of bytes a UTF-8 text takes in CP932, the system code page of a Japanese
// Windows: one for ASCII and the half-width katakana, two for every other character. A
// character CP932 lacks is counted as two, as the widest form it could be given; it is
// never replaced in the text itself. Malformed UTF-8 bytes count one each.
std::size_t cp932_length(std::string_view utf8);

}  // namespace sandpiper
