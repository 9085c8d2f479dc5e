#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "remote/Registry.h"

namespace sandpiper::smb {

// What one host session learnt ahead of need: for some keys, the subkey names in the
// server's order, and for their subkeys the answer to an open for reading values, to the key
// information and to the listing's value reads. Paths are the hive's tag, a colon and the
// path below it, compared without regard to ASCII case. Bounded: past the cap nothing more
// is kept, nor read ahead, and the callers ask the server.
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
        // False when the names stop at kMaxSubKeyNames without an end seen: the index after
        // them is asked of the server.
        bool ended = true;
    };

    explicit RegistrySnapshot(std::size_t cap_bytes) : cap_(cap_bytes) {}

    static std::string normal(std::string_view path);
    const Key* key(const std::string& normal_path) const;
    const Enumeration* enumeration(const std::string& normal_path) const;
    // The answer to an open with kKeyEnumerateSubKeys.
    const Status* enumerate_open(const std::string& normal_path) const;
    void add_enumerate_open(const std::string& normal_path, Status status);
    // Both give false, keeping nothing (and leaving `enumeration` as it was), once the cap
    // would be passed.
    bool add(const std::string& normal_path, Key key);
    // Takes `enumeration` when there is room for it, and leaves it as it was otherwise, so
    // that the caller can read on from it.
    bool take(const std::string& normal_path, Enumeration& enumeration);
    // Read ahead once at most per key; true the first time.
    bool first_attempt(const std::string& normal_path) {
        return attempted_.insert(normal_path).second;
    }
    std::size_t bytes() const { return bytes_; }
    // What a key costs to keep, near enough.
    static std::size_t bytes_of(const std::string& path, const Key& key);
    // What may still be kept: a read ahead holds no more than this while it runs either.
    std::size_t room() const { return bytes_ < cap_ ? cap_ - bytes_ : 0; }

  private:
    std::size_t cap_;
    std::size_t bytes_ = 0;
    std::map<std::string, Key> keys_;
    std::map<std::string, Enumeration> enumerations_;
    std::map<std::string, Status> enumerate_opens_;
    std::set<std::string> attempted_;
};

}  // namespace sandpiper::smb
