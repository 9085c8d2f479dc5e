#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "remote/Registry.h"
#include "remote/RegistryRoot.h"

namespace sandpiper {

// The registry functions over three kinds of root: this computer (HKEY_LOCAL_MACHINE), and
// remote computers reached through a connector. It owns the handle table and applies the
// code-page buffer rules of the A functions, so that every root behaves alike. Surveys of
// several hosts may call it at once: the handle table is locked, the calls to the roots are
// not, so one slow host holds up no other.
class RegistryService final : public Registry {
  public:
    using LocalRootFactory = std::function<std::shared_ptr<RegistryRoot>()>;

    RegistryService(LocalRootFactory local_root, std::shared_ptr<RemoteConnector> remote);

    Status RegConnectRegistryA(std::string_view machine, HKEY key, HKEY& result) override;
    Status RegOpenKeyExA(HKEY key, std::string_view sub_key, std::uint32_t options,
                         std::uint32_t sam, HKEY& result) override;
    Status RegQueryValueExA(HKEY key, std::string_view value_name, std::uint32_t capacity,
                            RegValue& value) override;
    Status RegEnumKeyExA(HKEY key, std::uint32_t index, std::uint32_t capacity,
                         std::string& name) override;
    Status RegQueryInfoKeyA(HKEY key, std::uint32_t& sub_keys) override;
    Status RegCloseKey(HKEY key) override;

    // Handles still open: a probe that forgets to close shows up here in the tests.
    std::size_t open_handles() const {
        std::lock_guard lock{mutex_};
        return handles_.size();
    }

  private:
    struct Handle {
        std::shared_ptr<RegistryRoot> root;
        RegistryRoot::KeyId key = RegistryRoot::kRootKey;
    };

    bool resolve(HKEY key, Handle& out);
    HKEY add(Handle handle);

    mutable std::mutex mutex_;
    LocalRootFactory local_factory_;
    std::shared_ptr<RemoteConnector> remote_;
    std::shared_ptr<RegistryRoot> local_;
    std::map<HKEY, Handle> handles_;
    HKEY next_handle_ = 0x1000;
};

// A connector that reaches nothing: every remote connect gives ERROR_BAD_NETPATH.
class NoRemoteConnector final : public RemoteConnector {
  public:
    Status connect(std::string_view host, std::shared_ptr<RegistryRoot>& root) override;
};

}  // namespace sandpiper
