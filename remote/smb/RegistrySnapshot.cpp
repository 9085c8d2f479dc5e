#include "remote/smb/RegistrySnapshot.h"

namespace sandpiper::smb {

std::size_t RegistrySnapshot::bytes_of(const std::string& path, const Key& key) {
    std::size_t n = path.size() + sizeof key;
    for (const auto& [name, v] : key.values) n += name.size() + v.value.data.size() + 64;
    return n;
}

std::string RegistrySnapshot::normal(std::string_view path) {
    std::string n(path);
    for (char& c : n)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return n;
}

const RegistrySnapshot::Key* RegistrySnapshot::key(const std::string& normal_path) const {
    const auto it = keys_.find(normal_path);
    return it == keys_.end() ? nullptr : &it->second;
}

const RegistrySnapshot::Enumeration* RegistrySnapshot::enumeration(
    const std::string& normal_path) const {
    const auto it = enumerations_.find(normal_path);
    return it == enumerations_.end() ? nullptr : &it->second;
}

const Status* RegistrySnapshot::enumerate_open(const std::string& normal_path) const {
    const auto it = enumerate_opens_.find(normal_path);
    return it == enumerate_opens_.end() ? nullptr : &it->second;
}

void RegistrySnapshot::add_enumerate_open(const std::string& normal_path, Status status) {
    enumerate_opens_[normal_path] = status;
}

bool RegistrySnapshot::add(const std::string& normal_path, Key key) {
    const std::size_t n = bytes_of(normal_path, key);
    if (n > room()) return false;
    bytes_ += n;
    keys_[normal_path] = std::move(key);
    return true;
}

bool RegistrySnapshot::take(const std::string& normal_path, Enumeration& enumeration) {
    std::size_t n = normal_path.size() + sizeof enumeration;
    for (const auto& name : enumeration.names) n += name.size() + sizeof(std::string);
    if (n > room()) return false;
    bytes_ += n;
    enumerations_[normal_path] = std::move(enumeration);
    return true;
}

}  // namespace sandpiper::smb
