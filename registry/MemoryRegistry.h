#pragma once

#include <atomic>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/AsciiText.h"
#include "remote/RegistryRoot.h"

namespace sandpiper {

// A registry tree held in memory: keys with typed values, subkeys in the order they were
// added, names matched without regard to ASCII case. Tests build hosts from it, and the
// view of this computer is one too. Any call on any key can be made to fail with a status.
class MemoryRegistry final : public RegistryRoot {
  public:
    enum class Op { Open, QueryValue, EnumKey, QueryInfo };

    MemoryRegistry();

    // Paths are backslash-separated below HKEY_LOCAL_MACHINE; missing keys are created.
    void add_key(std::string_view path);
    void set_value(std::string_view path, std::string_view name, std::uint32_t type,
                   std::string data);
    void set_string(std::string_view path, std::string_view name, std::string_view utf8);
    void set_dword(std::string_view path, std::string_view name, std::uint32_t value);
    void set_binary(std::string_view path, std::string_view name, std::string bytes);
    void remove_value(std::string_view path, std::string_view name);
    // Appends a new subkey `name` with its values under `parent` (created when missing),
    // without looking for an existing subkey of that name: for building a large tree whose
    // names the caller knows to be distinct, in time that does not grow with its size.
    void append_subkey(std::string_view parent, std::string_view name,
                       std::vector<std::pair<std::string, RegValue>> values);

    // Every later `op` on the key at `path` (for QueryValue: of the value `name`, or of any
    // value when `name` is "*") returns `status`.
    void fail(Op op, std::string_view path, Status status, std::string_view name = "*");

    // Calls made so far, counted per kind, and keys still open.
    std::uint64_t calls(Op op) const { return calls_[static_cast<int>(op)]; }
    std::uint64_t total_calls() const;
    std::size_t open_keys() const { return open_.size(); }

    Status open_key(KeyId parent, std::string_view path, std::uint32_t sam, KeyId& out) override;
    Status query_value(KeyId key, std::string_view name, RegValue& out) override;
    Status enum_key(KeyId key, std::uint32_t index, std::string& name) override;
    Status query_info_key(KeyId key, std::uint32_t& sub_keys) override;
    void close_key(KeyId key) override;

  private:
    struct Node {
        std::string name;
        std::string path;  // full path from the root, as first spelt
        std::vector<std::unique_ptr<Node>> children;
        // Children by folded name, so that a lookup does not grow with the number of siblings.
        std::unordered_map<std::string, Node*> index;
        std::vector<std::pair<std::string, RegValue>> values;
    };
    struct Fault {
        Op op;
        std::string path;  // folded
        std::string name;  // folded, or "*"
        Status status;
    };

    Node* find(Node* from, std::string_view path, bool create);
    static Node* add_child(Node* parent, std::string_view name);
    Node* node_of(KeyId key);
    const Fault* fault(Op op, const Node& node, std::string_view name) const;

    std::unique_ptr<Node> root_;
    std::map<KeyId, Node*> open_;
    KeyId next_ = 1;
    std::vector<Fault> faults_;
    std::uint64_t calls_[4] = {0, 0, 0, 0};
};

// Routes remote connects to in-memory hosts, or to a fixed status per host: a test's network.
class MemoryNetwork final : public RemoteConnector {
  public:
    void add_host(std::string host, std::shared_ptr<RegistryRoot> root);
    void refuse_host(std::string host, Status status);
    // The host's HKEY_USERS; a host without one has no user hives to connect to.
    void add_users(std::string host, std::shared_ptr<RegistryRoot> root);
    std::uint64_t connects() const { return connects_; }

    Status connect(std::string_view host, std::shared_ptr<RegistryRoot>& root) override;
    Status connect_users(std::string_view host, std::shared_ptr<RegistryRoot>& root) override;

  private:
    std::map<std::string, std::shared_ptr<RegistryRoot>, std::less<>> hosts_;
    std::map<std::string, std::shared_ptr<RegistryRoot>, std::less<>> users_;
    std::map<std::string, Status, std::less<>> refused_;
    std::atomic<std::uint64_t> connects_{0};
};

}  // namespace sandpiper
