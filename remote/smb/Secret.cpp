#include "remote/smb/Secret.h"

#include <string.h>

#include "remote/smb/Wire.h"

namespace sandpiper::smb {

NtHash nt_hash(std::string_view password) {
    // utf16le() reserves its whole size up front, so no partial copy is freed on growth.
    Bytes units = utf16le(password);
    const NtHash hash = crypto::md4(view(units));
    wipe(units.data(), units.size());
    wipe_stack_below();
    return hash;
}

NtHash nt_hash_utf16(std::span<const char16_t> password) {
    Bytes units(password.size() * 2);
    for (std::size_t i = 0; i < password.size(); ++i) {
        units[2 * i] = static_cast<std::uint8_t>(password[i]);
        units[2 * i + 1] = static_cast<std::uint8_t>(password[i] >> 8);
    }
    const NtHash hash = crypto::md4(view(units));
    wipe(units.data(), units.size());
    wipe_stack_below();
    return hash;
}

void wipe(void* data, std::size_t size) {
    if (size != 0) ::explicit_bzero(data, size);
}

void wipe(std::string& text) {
    text.resize(text.capacity());
    wipe(text.data(), text.size());
    text.clear();
}

__attribute__((noinline)) void wipe_stack_below() {
    // More than the deepest call a hash or a parse makes.
    char area[16384];
    ::explicit_bzero(area, sizeof area);
    // Keeps the area from being optimised away.
    asm volatile("" : : "r"(area) : "memory");
}

}  // namespace sandpiper::smb
