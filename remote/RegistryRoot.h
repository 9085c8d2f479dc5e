#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "remote/HostReport.h"
#include "remote/Registry.h"

namespace sandpiper {

// One computer's HKEY_LOCAL_MACHINE: the in-memory tree of the tests, the view of this Linux
// machine, or a remote computer's registry over winreg. A root hands back whole values and
// names; the code-page buffer rules are applied once, by RegistryService.
class RegistryRoot {
  public:
    using KeyId = std::uint64_t;
    static constexpr KeyId kRootKey = 0;

    virtual ~RegistryRoot() = default;

    virtual Status open_key(KeyId parent, std::string_view path, std::uint32_t sam, KeyId& out) = 0;
    virtual Status query_value(KeyId key, std::string_view name, RegValue& out) = 0;
    // ERROR_NO_MORE_ITEMS past the last subkey.
    virtual Status enum_key(KeyId key, std::uint32_t index, std::string& name) = 0;
    virtual Status query_info_key(KeyId key, std::uint32_t& sub_keys) = 0;
    virtual void close_key(KeyId key) = 0;
};

// Connects to a remote computer by its host text (the machine name without the leading
// backslashes). 53 when it cannot be reached or serves no registry, 5 when it refuses us.
class RemoteConnector {
  public:
    virtual ~RemoteConnector() = default;
    virtual Status connect(std::string_view host, std::shared_ptr<RegistryRoot>& root) = 0;
    // What became of the connections to `host` since the last forget_report(host): the
    // failures and notes in words. A connector that keeps no reports says nothing.
    virtual HostReport report(std::string_view host) const {
        (void)host;
        return {};
    }
    virtual void forget_report(std::string_view host) { (void)host; }
    // The same computer's HKEY_USERS. A connector that reaches no user hives has none to give.
    virtual Status connect_users(std::string_view /*host*/,
                                 std::shared_ptr<RegistryRoot>& /*root*/) {
        return win32::ERROR_FILE_NOT_FOUND;
    }
    // Ends the survey of `host`: undoes what connecting changed on it for the survey (a
    // service started, say) and gives the operator's notes on what was done.
    virtual std::vector<std::string> end_survey(std::string_view host) {
        (void)host;
        return {};
    }
    // The same for every host whose survey has not been ended, as the program stops.
    virtual std::vector<std::string> end_all_surveys() { return {}; }
    // A run that may connect to hosts begins (see CredentialsSource::begin_run).
    virtual void begin_run(bool unattended) { (void)unattended; }
};

}  // namespace sandpiper
