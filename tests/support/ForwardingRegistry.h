#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "remote/Registry.h"

namespace sandpiper::test {

// Passes every call on to `inner`; a test that watches some calls overrides those alone.
class ForwardingRegistry : public Registry {
  public:
    explicit ForwardingRegistry(Registry& inner) : inner_(inner) {}

    Status RegConnectRegistryA(std::string_view machine, HKEY key, HKEY& result) override {
        return inner_.RegConnectRegistryA(machine, key, result);
    }
    Status RegOpenKeyExA(HKEY key, std::string_view sub_key, std::uint32_t options,
                         std::uint32_t sam, HKEY& result) override {
        return inner_.RegOpenKeyExA(key, sub_key, options, sam, result);
    }
    Status RegQueryValueExA(HKEY key, std::string_view value_name, std::uint32_t capacity,
                            RegValue& value) override {
        return inner_.RegQueryValueExA(key, value_name, capacity, value);
    }
    Status RegEnumKeyExA(HKEY key, std::uint32_t index, std::uint32_t capacity,
                         std::string& name) override {
        return inner_.RegEnumKeyExA(key, index, capacity, name);
    }
    Status RegQueryInfoKeyA(HKEY key, std::uint32_t& sub_keys) override {
        return inner_.RegQueryInfoKeyA(key, sub_keys);
    }
    Status RegCloseKey(HKEY key) override { return inner_.RegCloseKey(key); }

  protected:
    Registry& inner_;
};

}  // namespace sandpiper::test
