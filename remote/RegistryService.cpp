#include "remote/RegistryService.h"

#include "base/Cp932.h"

namespace sandpiper {

namespace {

// The CP932 size of a value's data as RegQueryValueExA would report it: the texts in the
// system code page, any other type as its bytes.
std::size_t cp932_value_size(std::uint32_t type, std::string_view data) {
    if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) return cp932_length(data);
    return data.size();
}

}  // namespace

RegistryService::RegistryService(LocalRootFactory local_root,
                                 std::shared_ptr<RemoteConnector> remote)
    : local_factory_(std::move(local_root)), remote_(std::move(remote)) {}

bool RegistryService::resolve(HKEY key, Handle& out) {
    std::lock_guard lock{mutex_};
    if (key == HKEY_LOCAL_MACHINE) {
        // The view of this computer is built only when something asks for it.
        if (!local_ && local_factory_) local_ = local_factory_();
        if (!local_) return false;
        out = Handle{local_, RegistryRoot::kRootKey};
        return true;
    }
    auto it = handles_.find(key);
    if (it == handles_.end()) return false;
    out = it->second;
    return true;
}

HKEY RegistryService::add(Handle handle) {
    std::lock_guard lock{mutex_};
    const HKEY h = next_handle_;
    next_handle_ += 4;
    handles_.emplace(h, std::move(handle));
    return h;
}

Status RegistryService::RegConnectRegistryA(std::string_view machine, HKEY key, HKEY& result) {
    result = kNoKey;
    std::string_view host = machine;
    while (!host.empty() && host.front() == '\\') host.remove_prefix(1);
    if (key != HKEY_LOCAL_MACHINE && key != HKEY_USERS) return win32::ERROR_INVALID_HANDLE;
    const bool users = key == HKEY_USERS;
    if (host.empty() || host == " ") {
        // The view of this computer is a machine's keys only; it has no user hives.
        if (users) return win32::ERROR_FILE_NOT_FOUND;
        Handle local;
        if (!resolve(HKEY_LOCAL_MACHINE, local)) return win32::ERROR_BAD_NETPATH;
        result = add(local);
        return win32::ERROR_SUCCESS;
    }
    if (!remote_) return win32::ERROR_BAD_NETPATH;
    std::shared_ptr<RegistryRoot> root;
    const Status status = users ? remote_->connect_users(host, root) : remote_->connect(host, root);
    if (status != win32::ERROR_SUCCESS) return status;
    if (!root) return win32::ERROR_BAD_NETPATH;
    result = add(Handle{std::move(root), RegistryRoot::kRootKey});
    return win32::ERROR_SUCCESS;
}

Status RegistryService::RegOpenKeyExA(HKEY key, std::string_view sub_key, std::uint32_t /*options*/,
                                      std::uint32_t sam, HKEY& result) {
    Handle parent;
    if (!resolve(key, parent)) return win32::ERROR_INVALID_HANDLE;
    RegistryRoot::KeyId opened = 0;
    const Status status = parent.root->open_key(parent.key, sub_key, sam, opened);
    if (status != win32::ERROR_SUCCESS) return status;
    result = add(Handle{parent.root, opened});
    return win32::ERROR_SUCCESS;
}

Status RegistryService::RegQueryValueExA(HKEY key, std::string_view value_name,
                                         std::uint32_t capacity, RegValue& value) {
    Handle h;
    if (!resolve(key, h)) return win32::ERROR_INVALID_HANDLE;
    RegValue read;
    const Status status = h.root->query_value(h.key, value_name, read);
    if (status != win32::ERROR_SUCCESS) return status;
    if (cp932_value_size(read.type, read.data) > capacity) return win32::ERROR_MORE_DATA;
    value = std::move(read);
    return win32::ERROR_SUCCESS;
}

Status RegistryService::RegEnumKeyExA(HKEY key, std::uint32_t index, std::uint32_t capacity,
                                      std::string& name) {
    Handle h;
    if (!resolve(key, h)) return win32::ERROR_INVALID_HANDLE;
    std::string read;
    const Status status = h.root->enum_key(h.key, index, read);
    if (status != win32::ERROR_SUCCESS) return status;
    if (cp932_length(read) + 1 > capacity) return win32::ERROR_MORE_DATA;
    name = std::move(read);
    return win32::ERROR_SUCCESS;
}

Status RegistryService::RegQueryInfoKeyA(HKEY key, std::uint32_t& sub_keys) {
    Handle h;
    if (!resolve(key, h)) return win32::ERROR_INVALID_HANDLE;
    return h.root->query_info_key(h.key, sub_keys);
}

Status RegistryService::RegCloseKey(HKEY key) {
    if (key == HKEY_LOCAL_MACHINE) return win32::ERROR_SUCCESS;
    Handle closed;
    {
        std::lock_guard lock{mutex_};
        auto it = handles_.find(key);
        if (it == handles_.end()) return win32::ERROR_INVALID_HANDLE;
        closed = std::move(it->second);
        handles_.erase(it);
    }
    if (closed.key != RegistryRoot::kRootKey) closed.root->close_key(closed.key);
    return win32::ERROR_SUCCESS;
}

Status NoRemoteConnector::connect(std::string_view /*host*/,
                                  std::shared_ptr<RegistryRoot>& /*root*/) {
    return win32::ERROR_BAD_NETPATH;
}

}  // namespace sandpiper
