#include "remote/smb/SmbRegistryRoot.h"

namespace sandpiper::smb {

SmbRegistryRoot::SmbRegistryRoot(std::shared_ptr<HostSession> session, const winreg::Handle& root,
                                 Clock clock)
    : session_(std::move(session)), root_(root), clock_(std::move(clock)) {
    ++session_->users;
}

SmbRegistryRoot::~SmbRegistryRoot() {
    for (const auto& [id, handle] : keys_) session_->close_key(handle);
    session_->close_key(root_);
    session_->idle_since = clock_().time_since_epoch().count();
    --session_->users;
}

bool SmbRegistryRoot::handle_of(KeyId key, winreg::Handle& out) const {
    if (key == kRootKey) {
        out = root_;
        return true;
    }
    const auto it = keys_.find(key);
    if (it == keys_.end()) return false;
    out = it->second;
    return true;
}

Status SmbRegistryRoot::open_key(KeyId parent, std::string_view path, std::uint32_t sam,
                                 KeyId& out) {
    winreg::Handle p{};
    if (!handle_of(parent, p)) return win32::ERROR_INVALID_HANDLE;
    winreg::Handle opened{};
    const Status s = session_->open_key(p, path, sam, opened);
    if (s != win32::ERROR_SUCCESS) return s;
    const KeyId id = next_++;
    keys_.emplace(id, opened);
    out = id;
    return win32::ERROR_SUCCESS;
}

Status SmbRegistryRoot::query_value(KeyId key, std::string_view name, RegValue& out) {
    winreg::Handle h{};
    if (!handle_of(key, h)) return win32::ERROR_INVALID_HANDLE;
    return session_->query_value(h, name, out);
}

Status SmbRegistryRoot::enum_key(KeyId key, std::uint32_t index, std::string& name) {
    winreg::Handle h{};
    if (!handle_of(key, h)) return win32::ERROR_INVALID_HANDLE;
    return session_->enum_key(h, index, name);
}

Status SmbRegistryRoot::query_info_key(KeyId key, std::uint32_t& sub_keys) {
    winreg::Handle h{};
    if (!handle_of(key, h)) return win32::ERROR_INVALID_HANDLE;
    return session_->query_info_key(h, sub_keys);
}

void SmbRegistryRoot::close_key(KeyId key) {
    const auto it = keys_.find(key);
    if (it == keys_.end()) return;
    session_->close_key(it->second);
    keys_.erase(it);
}

}  // namespace sandpiper::smb
