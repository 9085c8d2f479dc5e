#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/Bytes.h"

namespace sandpiper {

// A NetBIOS name as both the name service and the session service send it: 15 characters and
// a type (suffix) byte.
inline constexpr std::size_t kNetbiosNameSize = 16;
using NetbiosName = std::array<std::uint8_t, kNetbiosNameSize>;

// The first 15 bytes of `name` in upper case, padded with blanks, then `type`.
NetbiosName padded_netbios_name(std::string_view name, std::uint8_t type);

// The 34-byte first-level encoding (RFC 1001 14.1, RFC 1002 4.1): a length byte of 32, each
// of the 16 bytes split into two half-bytes sent as 'A' plus the half-byte, and the empty
// scope.
void put_encoded_name(ByteWriter& w, const NetbiosName& name);

}  // namespace sandpiper
