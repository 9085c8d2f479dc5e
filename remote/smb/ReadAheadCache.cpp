#include "remote/smb/ReadAheadCache.h"

#include <utility>

namespace sandpiper::smb {

namespace {

// Virtual handles carry attributes no server gives (MS-RPCE 2.2.6.2: the server's are 0).
constexpr std::uint8_t kVirtualMark = 0xFF;

const char* hive_tag(std::uint16_t opnum) {
    return opnum == winreg::kOpenUsers ? "HKU" : "HKLM";
}

std::string joined(const std::string& parent, std::string_view path) {
    if (parent.empty()) return std::string(path);
    if (path.empty()) return parent;
    return parent + "\\" + std::string(path);
}

}  // namespace

ReadAheadCache::ReadAheadCache(CachedSession& session, const ReadAheadOptions& options,
                               std::size_t cap)
    : session_(session), direct_(session), options_(options), cap_(cap), snapshot_(cap) {}

bool ReadAheadCache::is_virtual(const winreg::Handle& h) {
    return h[0] == kVirtualMark && h[1] == kVirtualMark && h[2] == kVirtualMark &&
           h[3] == kVirtualMark;
}

Status ReadAheadCache::open_predefined(std::uint16_t opnum, winreg::Handle& out) {
    // Every root of the session shares one open handle of the predefined key.
    if (const auto it = shared_roots_.find(opnum); it != shared_roots_.end()) {
        if (session_.given_up()) return win32::RPC_S_SERVER_UNAVAILABLE;
        out = make_virtual({opnum, "", winreg::kMaximumAllowed, true, it->second});
        return win32::ERROR_SUCCESS;
    }
    winreg::Handle h{};
    if (const Status s = direct_.open_predefined(opnum, h); s != win32::ERROR_SUCCESS) return s;
    shared_roots_[opnum] = h;
    out = make_virtual({opnum, "", winreg::kMaximumAllowed, true, h});
    // The machine's own keys, which the survey reads first, side by side now.
    if (opnum == winreg::kOpenLocalMachine && !options_.machine_keys.empty()) {
        const ReadAheadEnding ending =
            read_keys_ahead(session_.smb_session(), opnum, hive_tag(opnum), options_.machine_keys,
                            options_, pipes_, snapshot_);
        if (ending.lost) {
            known_.erase(out);
            return session_.read_ahead_lost(ending.outcome);
        }
    }
    return win32::ERROR_SUCCESS;
}

const ReadAheadCache::KnownKey* ReadAheadCache::known(const winreg::Handle& h) const {
    const auto it = known_.find(h);
    return it == known_.end() ? nullptr : &it->second;
}

std::string ReadAheadCache::snapshot_path(const KnownKey& k) const {
    return RegistrySnapshot::normal(std::string(hive_tag(k.hive)) + ":" + k.path);
}

winreg::Handle ReadAheadCache::make_virtual(KnownKey key) {
    winreg::Handle h{};
    for (std::size_t i = 0; i < 4; ++i) h[i] = kVirtualMark;
    const std::uint32_t n = ++next_virtual_;
    for (std::size_t i = 0; i < 4; ++i) h[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    key.is_virtual = true;
    known_[h] = std::move(key);
    return h;
}

Status ReadAheadCache::resolve(const winreg::Handle& h, winreg::Handle& real) {
    const auto it = known_.find(h);
    if (it == known_.end() || !it->second.is_virtual) {
        real = h;
        return win32::ERROR_SUCCESS;
    }
    KnownKey& k = it->second;
    if (k.real) {
        real = *k.real;
        return win32::ERROR_SUCCESS;
    }
    const auto root = shared_roots_.find(k.hive);
    if (root == shared_roots_.end()) return win32::ERROR_INVALID_HANDLE;
    winreg::Handle opened{};
    if (const Status s = direct_.open_key(root->second, k.path, k.sam, opened);
        s != win32::ERROR_SUCCESS)
        return s;
    k.real = opened;
    real = opened;
    return win32::ERROR_SUCCESS;
}

const RegistrySnapshot::Key* ReadAheadCache::snapshot_key(const winreg::Handle& h) const {
    if (session_.given_up()) return nullptr;
    const KnownKey* k = known(h);
    // Only a handle opened as the read-ahead opened its keys gets the answers it had.
    if (k == nullptr || k->sam != kKeyQueryValue) return nullptr;
    const RegistrySnapshot::Key* key = snapshot_.key(snapshot_path(*k));
    return key != nullptr && key->open_status == win32::ERROR_SUCCESS ? key : nullptr;
}

bool ReadAheadCache::open_from_snapshot(KnownKey& child, Status& status, winreg::Handle& out) {
    if (session_.given_up()) return false;
    const std::string path = snapshot_path(child);
    if (child.sam == kKeyQueryValue) {
        const auto* key = snapshot_.key(path);
        if (key == nullptr) return false;
        status = key->open_status;
    } else if (child.sam == kKeyEnumerateSubKeys) {
        // A key opened to be enumerated whose open was read ahead: the server's handle is
        // opened only if a call the snapshot cannot answer needs it.
        const Status* s = snapshot_.enumerate_open(path);
        if (s == nullptr) return false;
        status = *s;
    } else {
        return false;
    }
    if (status == win32::ERROR_SUCCESS) out = make_virtual(std::move(child));
    return true;
}

Status ReadAheadCache::open_key(const winreg::Handle& parent, std::string_view path,
                                std::uint32_t sam, winreg::Handle& out) {
    const KnownKey* p = known(parent);
    KnownKey child;
    if (p != nullptr) {
        child = {p->hive, joined(p->path, path), sam, false, std::nullopt};
        Status status = win32::ERROR_SUCCESS;
        if (open_from_snapshot(child, status, out)) return status;
    }
    winreg::Handle real_parent{};
    if (const Status s = resolve(parent, real_parent); s != win32::ERROR_SUCCESS) return s;
    winreg::Handle h{};
    const Status status = direct_.open_key(real_parent, path, sam, h);
    if (status == win32::ERROR_SUCCESS) {
        out = h;
        if (p != nullptr) known_[h] = std::move(child);
    }
    return status;
}

Status ReadAheadCache::query_value(const winreg::Handle& key, std::string_view name,
                                   RegValue& out) {
    if (const auto* snapshot = snapshot_key(key)) {
        if (const auto it = snapshot->values.find(std::string(name));
            it != snapshot->values.end()) {
            if (it->second.status == win32::ERROR_SUCCESS) out = it->second.value;
            return it->second.status;
        }
    }
    winreg::Handle real{};
    if (const Status s = resolve(key, real); s != win32::ERROR_SUCCESS) return s;
    return direct_.query_value(real, name, out);
}

bool ReadAheadCache::enum_from_snapshot(const KnownKey& k, std::uint32_t index, std::string& name,
                                        Status& status) {
    const std::string path = snapshot_path(k);
    const auto* e = snapshot_.enumeration(path);
    // The first index asked of a key starts its read-ahead: its names, and its subkeys as the
    // listing reads them.
    if (e == nullptr && index == 0 && snapshot_.first_attempt(path)) {
        status = session_.check_deadline();
        if (status != win32::ERROR_SUCCESS) return true;
        const ReadAheadEnding ending = read_ahead(session_.smb_session(), k.hive, hive_tag(k.hive),
                                                  k.path, k.sam, options_, pipes_, snapshot_);
        if (ending.lost) {
            status = session_.read_ahead_lost(ending.outcome);
            return true;
        }
        e = snapshot_.enumeration(path);
    }
    if (e == nullptr) return false;
    if (index < e->names.size()) {
        name = e->names[index];
        status = win32::ERROR_SUCCESS;
        return true;
    }
    if (index != e->names.size() || !e->ended) return false;
    status = e->end_status;
    return true;
}

Status ReadAheadCache::enum_key(const winreg::Handle& key, std::uint32_t index, std::string& name) {
    const KnownKey* k = session_.given_up() ? nullptr : known(key);
    if (k != nullptr && k->sam == kKeyEnumerateSubKeys) {
        Status status = win32::ERROR_SUCCESS;
        if (enum_from_snapshot(*k, index, name, status)) return status;
    }
    winreg::Handle real{};
    if (const Status s = resolve(key, real); s != win32::ERROR_SUCCESS) return s;
    return direct_.enum_key(real, index, name);
}

Status ReadAheadCache::query_info_key(const winreg::Handle& key, std::uint32_t& sub_keys) {
    if (const auto* snapshot = snapshot_key(key); snapshot != nullptr && snapshot->info) {
        if (snapshot->info->first == win32::ERROR_SUCCESS) sub_keys = snapshot->info->second;
        return snapshot->info->first;
    }
    winreg::Handle real{};
    if (const Status s = resolve(key, real); s != win32::ERROR_SUCCESS) return s;
    return direct_.query_info_key(real, sub_keys);
}

void ReadAheadCache::close_key(const winreg::Handle& key) {
    winreg::Handle real = key;
    if (const auto it = known_.find(key); it != known_.end()) {
        const bool made_up = it->second.is_virtual;
        const bool shared_root = it->second.path.empty() && made_up;
        const std::optional<winreg::Handle> behind = it->second.real;
        known_.erase(it);
        // The shared predefined key stays open for the session's other roots.
        if (shared_root) return;
        if (made_up) {
            if (!behind) return;
            real = *behind;
        }
    } else if (is_virtual(key)) {
        return;
    }
    if (session_.given_up()) return;
    direct_.close_key(real);
}

void ReadAheadCache::clear() {
    pipes_.channels.clear();
    known_.clear();
    shared_roots_.clear();
    snapshot_ = RegistrySnapshot(cap_);
}

}  // namespace sandpiper::smb
