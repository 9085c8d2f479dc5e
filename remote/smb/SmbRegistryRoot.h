#pragma once

#include <map>
#include <memory>

#include "remote/RegistryRoot.h"
#include "remote/smb/HostSession.h"

namespace sandpiper::smb {

// One remote predefined key (HKEY_LOCAL_MACHINE or HKEY_USERS): the handle of one
// OpenLocalMachine or OpenUsers on a shared host session, and the keys opened below it. Releasing
// the root closes what it still holds.
class SmbRegistryRoot final : public RegistryRoot {
  public:
    SmbRegistryRoot(std::shared_ptr<HostSession> session, const winreg::Handle& root, Clock clock);
    ~SmbRegistryRoot() override;

    Status open_key(KeyId parent, std::string_view path, std::uint32_t sam, KeyId& out) override;
    Status query_value(KeyId key, std::string_view name, RegValue& out) override;
    Status enum_key(KeyId key, std::uint32_t index, std::string& name) override;
    Status query_info_key(KeyId key, std::uint32_t& sub_keys) override;
    void close_key(KeyId key) override;

  private:
    bool handle_of(KeyId key, winreg::Handle& out) const;

    std::shared_ptr<HostSession> session_;
    winreg::Handle root_;
    std::map<KeyId, winreg::Handle> keys_;
    KeyId next_ = 1;
    Clock clock_;
};

}  // namespace sandpiper::smb
