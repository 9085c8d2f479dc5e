#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "remote/Registry.h"
#include "remote/smb/SmbSession.h"
#include "remote/smb/Winreg.h"

namespace sandpiper::smb {

// The values the program listing reads from every Uninstall entry.
inline constexpr std::string_view kReadAheadValues[] = {
    "DisplayName", "DisplayVersion", "InstallDate", "ProductID", "UninstallString"};
// The access the listing opens an entry with, and the enumeration's.
inline constexpr std::uint32_t kKeyQueryValue = 0x0001;
inline constexpr std::uint32_t kKeyEnumerateSubKeys = 0x0008;

// Whether the environment leaves read-ahead on (SANDPIPER_READ_AHEAD is not "off").
bool read_ahead_enabled() noexcept;

// What one host session learnt ahead of need: for some keys, the subkey names in the
// server's order, and for their subkeys the answer to an open for reading values, to the key
// information and to the listing's value reads. Paths are the hive's tag, a colon and the
// path below it, compared without regard to ASCII case. Bounded: past the cap nothing more
// is kept, and the callers ask the server.
class RegistrySnapshot {
  public:
    struct Value {
        Status status = 0;
        RegValue value;  // as HostSession::query_value gives it, when status is 0
    };
    struct Key {
        Status open_status = 0;                                // of an open with kKeyQueryValue
        std::optional<std::pair<Status, std::uint32_t>> info;  // status and sub-key count
        std::map<std::string, Value> values;                   // by the exact name read
    };
    struct Enumeration {
        std::vector<std::string> names;
        Status end_status = 0;  // what the index after the last name answered
    };

    explicit RegistrySnapshot(std::size_t cap_bytes) : cap_(cap_bytes) {}

    static std::string normal(std::string_view path);
    const Key* key(const std::string& normal_path) const;
    const Enumeration* enumeration(const std::string& normal_path) const;
    // Both give false, keeping nothing, once the cap would be passed.
    bool add(const std::string& normal_path, Key key);
    bool add(const std::string& normal_path, Enumeration enumeration);
    // Read ahead once at most per key; true the first time.
    bool first_attempt(const std::string& normal_path) {
        return attempted_.insert(normal_path).second;
    }
    std::size_t bytes() const { return bytes_; }

  private:
    std::size_t cap_;
    std::size_t bytes_ = 0;
    std::map<std::string, Key> keys_;
    std::map<std::string, Enumeration> enumerations_;
    std::set<std::string> attempted_;
};

struct ReadAheadOptions {
    // winreg pipes opened side by side, each its own bind and predefined-key handle.
    int channels = 24;
    // Replies larger than this are not read ahead; the direct call then asks at full size.
    std::uint32_t value_capacity = 2048;
};

// How a read-ahead ended. `lost` with `outcome` when the connection itself failed (nothing
// more should be sent on it); anything less only leaves parts unknown.
struct ReadAheadEnding {
    bool lost = false;
    SmbOutcome outcome;
};

// Reads `path` (below the predefined key that `predefined_opnum` opens) ahead: opens it with
// `enumerate_sam`, enumerates its subkeys, and reads each subkey as the listing will, over
// fresh pipes of `session` in parallel. What was answered goes into `snapshot` under
// `hive_tag`; a call that failed or faulted leaves its key unknown, and so asked directly.
ReadAheadEnding read_ahead(SmbSession& session, std::uint16_t predefined_opnum,
                           std::string_view hive_tag, std::string_view path,
                           std::uint32_t enumerate_sam, const ReadAheadOptions& options,
                           RegistrySnapshot& snapshot);

// Converts a value reply's data as HostSession::query_value hands it on.
RegValue value_from_reply(const winreg::ValueReply& reply);

}  // namespace sandpiper::smb
