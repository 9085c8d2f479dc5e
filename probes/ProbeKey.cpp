#include "probes/ProbeKey.h"

#include <algorithm>

#include "remote/TextRules.h"

namespace sandpiper {

ProbeKey::ProbeKey(Registry& registry, std::string_view target_address)
    : registry_(registry), remote_(Greater_Than_Blank(target_address)) {
    if (remote_) {
        machine_ = "\\\\";
        machine_ += target_address;
        connect();
    }
}

ProbeKey::~ProbeKey() {
    close_key();
    close_connection();
}

void ProbeKey::connect() {
    HKEY root = kNoKey;
    connect_status_ = registry_.RegConnectRegistryA(machine_, HKEY_LOCAL_MACHINE, root);
    // A refused connect must never leave this computer's root behind: every later call on
    // the null handle fails, so nothing is read in the target's place.
    root_ = connect_status_ == win32::ERROR_SUCCESS ? root : kNoKey;
}

Status ProbeKey::reconnect() {
    close_key();
    if (!remote_) return win32::ERROR_SUCCESS;
    close_connection();
    connect();
    return connect_status_;
}

void ProbeKey::close_key() {
    if (key_ != kNoKey) registry_.RegCloseKey(key_);
    key_ = kNoKey;
}

void ProbeKey::close_connection() {
    if (remote_ && root_ != kNoKey) registry_.RegCloseKey(root_);
    root_ = remote_ ? kNoKey : HKEY_LOCAL_MACHINE;
}

Status ProbeKey::open(std::string_view path) {
    close_key();
    HKEY key = kNoKey;
    const Status status = registry_.RegOpenKeyExA(root_, path, 0, KEY_QUERY_VALUE, key);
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
