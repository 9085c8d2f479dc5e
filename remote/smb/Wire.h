#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "base/Bytes.h"

namespace sandpiper::smb {

using sandpiper::ByteReader;
using sandpiper::Bytes;
using sandpiper::ByteView;
using sandpiper::ByteWriter;
using sandpiper::concat;
using sandpiper::view;

// UTF-8 <-> UTF-16LE. Unpaired surrogates survive a round trip (as three-byte sequences), so a
// name read from a server is handed back to it unchanged; nothing is ever replaced.
Bytes utf16le(std::string_view utf8);
std::string utf8_from_utf16le(ByteView utf16);

// The NDR pieces (C706 chapter 14, little-endian) the interface stubs share.
namespace ndr {

// A 32-bit field at its natural alignment.
void u32(ByteWriter& w, std::uint32_t v);
bool u32(ByteReader& r, std::uint32_t& v);

// The UTF-16LE form of `utf8` with its terminating NUL, as a [string] wchar_t array holds it.
Bytes wide_z(std::string_view utf8);
// A conformant varying array of the UTF-16 `units`: maximum count, offset and actual count,
// the units, then padding to four bytes.
void wide_array(ByteWriter& w, ByteView units);
// Reads such an array of at most `max_units` units. The text is its first `meant_units`
// units (every one, unless told) up to the first NUL.
bool wide_array(ByteReader& r, std::size_t max_units, std::string& out,
                std::size_t meant_units = std::numeric_limits<std::size_t>::max());

}  // namespace ndr

}  // namespace sandpiper::smb
