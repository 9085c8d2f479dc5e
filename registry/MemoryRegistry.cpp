#include "registry/MemoryRegistry.h"

namespace sandpiper {

namespace {

std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = path.find('\\', start);
        const std::string_view part = path.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!part.empty()) parts.push_back(part);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

}  // namespace

MemoryRegistry::MemoryRegistry() : root_(std::make_unique<Node>()) {}

MemoryRegistry::Node* MemoryRegistry::add_child(Node* parent, std::string_view name) {
    auto child = std::make_unique<Node>();
    child->name = std::string(name);
    child->path = parent->path.empty() ? child->name : parent->path + "\\" + child->name;
    Node* added = child.get();
    parent->index.emplace(lower_ascii(name), added);  // a duplicate name keeps the first
    parent->children.push_back(std::move(child));
    return added;
}

MemoryRegistry::Node* MemoryRegistry::find(Node* from, std::string_view path, bool create) {
    Node* node = from;
    for (std::string_view part : split_path(path)) {
        auto it = node->index.find(lower_ascii(part));
        if (it != node->index.end()) {
            node = it->second;
            continue;
        }
        if (!create) return nullptr;
        node = add_child(node, part);
    }
    return node;
}

MemoryRegistry::Node* MemoryRegistry::node_of(KeyId key) {
    if (key == kRootKey) return root_.get();
    auto it = open_.find(key);
    return it == open_.end() ? nullptr : it->second;
}

const MemoryRegistry::Fault* MemoryRegistry::fault(Op op, const Node& node,
                                                   std::string_view name) const {
    const std::string path = lower_ascii(node.path);
    const std::string folded_name = lower_ascii(name);
    for (const Fault& f : faults_) {
        if (f.op == op && f.path == path && (f.name == "*" || f.name == folded_name)) return &f;
    }
    return nullptr;
}

void MemoryRegistry::add_key(std::string_view path) {
    find(root_.get(), path, true);
}

void MemoryRegistry::set_value(std::string_view path, std::string_view name, std::uint32_t type,
                               std::string data) {
    Node* node = find(root_.get(), path, true);
    const std::string folded = lower_ascii(name);
    for (auto& [existing, value] : node->values) {
        if (lower_ascii(existing) == folded) {
            value = RegValue{type, std::move(data)};
            return;
        }
    }
    node->values.emplace_back(std::string(name), RegValue{type, std::move(data)});
}

void MemoryRegistry::set_string(std::string_view path, std::string_view name,
                                std::string_view utf8) {
    std::string data(utf8);
    data.push_back('\0');
    set_value(path, name, REG_SZ, std::move(data));
}

void MemoryRegistry::set_dword(std::string_view path, std::string_view name, std::uint32_t value) {
    std::string data(4, '\0');
    for (int i = 0; i < 4; ++i) data[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    set_value(path, name, REG_DWORD, std::move(data));
}

void MemoryRegistry::set_binary(std::string_view path, std::string_view name, std::string bytes) {
    set_value(path, name, REG_BINARY, std::move(bytes));
}

void MemoryRegistry::remove_value(std::string_view path, std::string_view name) {
    Node* node = find(root_.get(), path, false);
    if (!node) return;
    const std::string folded = lower_ascii(name);
    std::erase_if(node->values, [&](const auto& v) { return lower_ascii(v.first) == folded; });
}

void MemoryRegistry::append_subkey(std::string_view parent, std::string_view name,
                                   std::vector<std::pair<std::string, RegValue>> values) {
    Node* node = find(root_.get(), parent, true);
    add_child(node, name)->values = std::move(values);
}

void MemoryRegistry::fail(Op op, std::string_view path, Status status, std::string_view name) {
    faults_.push_back(
        Fault{op, lower_ascii(path), name == "*" ? std::string("*") : lower_ascii(name), status});
}

std::uint64_t MemoryRegistry::total_calls() const {
    return calls_[0] + calls_[1] + calls_[2] + calls_[3];
}

Status MemoryRegistry::open_key(KeyId parent, std::string_view path, std::uint32_t /*sam*/,
                                KeyId& out) {
    ++calls_[static_cast<int>(Op::Open)];
    Node* from = node_of(parent);
    if (!from) return win32::ERROR_INVALID_HANDLE;
    Node* node = find(from, path, false);
    if (!node) return win32::ERROR_FILE_NOT_FOUND;
    if (const Fault* f = fault(Op::Open, *node, "*")) return f->status;
    out = next_++;
    open_.emplace(out, node);
    return win32::ERROR_SUCCESS;
}

Status MemoryRegistry::query_value(KeyId key, std::string_view name, RegValue& out) {
    ++calls_[static_cast<int>(Op::QueryValue)];
    Node* node = node_of(key);
    if (!node) return win32::ERROR_INVALID_HANDLE;
    if (const Fault* f = fault(Op::QueryValue, *node, name)) return f->status;
    const std::string folded = lower_ascii(name);
    for (const auto& [existing, value] : node->values) {
        if (lower_ascii(existing) == folded) {
            out = value;
            return win32::ERROR_SUCCESS;
        }
    }
    return win32::ERROR_FILE_NOT_FOUND;
}

Status MemoryRegistry::enum_key(KeyId key, std::uint32_t index, std::string& name) {
    ++calls_[static_cast<int>(Op::EnumKey)];
    Node* node = node_of(key);
    if (!node) return win32::ERROR_INVALID_HANDLE;
    if (const Fault* f = fault(Op::EnumKey, *node, "*")) return f->status;
    if (index >= node->children.size()) return win32::ERROR_NO_MORE_ITEMS;
    name = node->children[index]->name;
    return win32::ERROR_SUCCESS;
}

Status MemoryRegistry::query_info_key(KeyId key, std::uint32_t& sub_keys) {
    ++calls_[static_cast<int>(Op::QueryInfo)];
    Node* node = node_of(key);
    if (!node) return win32::ERROR_INVALID_HANDLE;
    if (const Fault* f = fault(Op::QueryInfo, *node, "*")) return f->status;
    sub_keys = static_cast<std::uint32_t>(node->children.size());
    return win32::ERROR_SUCCESS;
}

void MemoryRegistry::close_key(KeyId key) {
    open_.erase(key);
}

void MemoryNetwork::add_host(std::string host, std::shared_ptr<RegistryRoot> root) {
    hosts_[std::move(host)] = std::move(root);
}

void MemoryNetwork::refuse_host(std::string host, Status status) {
    refused_[std::move(host)] = status;
}

void MemoryNetwork::add_users(std::string host, std::shared_ptr<RegistryRoot> root) {
    users_[std::move(host)] = std::move(root);
}

Status MemoryNetwork::connect_users(std::string_view host, std::shared_ptr<RegistryRoot>& root) {
    if (auto it = refused_.find(host); it != refused_.end()) return it->second;
    if (auto it = users_.find(host); it != users_.end()) {
        root = it->second;
        return win32::ERROR_SUCCESS;
    }
    return hosts_.contains(host) ? win32::ERROR_FILE_NOT_FOUND : win32::ERROR_BAD_NETPATH;
}

Status MemoryNetwork::connect(std::string_view host, std::shared_ptr<RegistryRoot>& root) {
    ++connects_;
    if (auto it = refused_.find(host); it != refused_.end()) return it->second;
    if (auto it = hosts_.find(host); it != hosts_.end()) {
        root = it->second;
        return win32::ERROR_SUCCESS;
    }
    return win32::ERROR_BAD_NETPATH;
}

}  // namespace sandpiper
