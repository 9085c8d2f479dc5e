#include "probes/ProbeKey.h"

#include <algorithm>

#include "base/TextRules.h"

namespace sandpiper {

ProbeKey::ProbeKey(Registry& registry, std::string_view target_address)
    : registry_(registry), root_(registry, target_address) {}

ProbeKey::~ProbeKey() {
    close_key();
}

Status ProbeKey::reconnect() {
    close_key();
    return root_.reconnect();
}

void ProbeKey::close_key() {
    if (key_ != kNoKey) registry_.RegCloseKey(key_);
    key_ = kNoKey;
}

Status ProbeKey::open(std::string_view path) {
    close_key();
    HKEY key = kNoKey;
    const Status status = registry_.RegOpenKeyExA(root_.key(), path, 0, KEY_QUERY_VALUE, key);
    if (status == win32::ERROR_SUCCESS) key_ = key;
    return status;
}

Status ProbeKey::read_text(std::string_view name, std::string& text) {
    RegValue value;
    const Status status = registry_.RegQueryValueExA(key_, name, kValueBufferSize, value);
    text = std::string(before_nul(value.data));
    return status;
}

Status ProbeKey::read_dword(std::string_view name, std::uint32_t& value) {
    RegValue read;
    value = 0;
    const Status status = registry_.RegQueryValueExA(key_, name, sizeof(std::uint32_t), read);
    // What was delivered fills the variable from its low-order byte, as a 4-byte buffer
    // would be filled; a shorter value leaves the upper bytes at 0.
    const std::size_t n = std::min<std::size_t>(read.data.size(), sizeof(std::uint32_t));
    for (std::size_t i = 0; i < n; ++i) {
        value |= std::uint32_t{static_cast<unsigned char>(read.data[i])} << (8 * i);
    }
    return status;
}

Status ProbeKey::read_bytes(std::string_view name, std::uint32_t capacity, std::string& bytes) {
    RegValue value;
    const Status status = registry_.RegQueryValueExA(key_, name, capacity, value);
    bytes = std::move(value.data);
    if (bytes.size() > capacity) bytes.resize(capacity);
    return status;
}

}  // namespace sandpiper
