#pragma once

#include <string>
#include <string_view>

#include "remote/Bytes.h"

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

}  // namespace sandpiper::smb
