#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "remote/smb/Crypto.h"

namespace sandpiper::smb {

// The NT hash of a password, MD4 of its UTF-16LE form (MS-NLMP 3.3.1). NTLMv2 needs nothing
// else, so it is the only form of the password the program keeps.
using NtHash = crypto::Digest16;

NtHash nt_hash(std::string_view password);
NtHash nt_hash_utf16(std::span<const char16_t> password);

// Overwrites memory so that the compiler cannot drop the stores as dead.
void wipe(void* data, std::size_t size);
// Every byte the string holds, its spare capacity too, then empties it.
void wipe(std::string& text);
// Overwrites the stack below the caller, where the frames of finished calls (a hash
// function's copy of its input, say) are left as they were.
void wipe_stack_below();

}  // namespace sandpiper::smb
