#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "remote/Registry.h"

namespace sandpiper {
class MemoryRegistry;
}

namespace sandpiper::test {

// One registry value. `data` is UTF-8 text for REG_SZ, and the value's bytes as the registry
// keeps them for every other type (a DWORD little-endian).
struct PcValue {
    std::string name;
    std::uint32_t type = REG_SZ;
    std::string data;

    static PcValue text(std::string name, std::string utf8);
    static PcValue dword(std::string name, std::uint32_t value);
    static PcValue bytes(std::string name, std::string data, std::uint32_t type = REG_BINARY);
};

// A key below HKEY_LOCAL_MACHINE with its values; one without values is there all the same.
struct PcKey {
    std::string path = {};
    std::vector<PcValue> values = {};
};

// One uninstall entry as an installer would leave it: a key with up to five values, perhaps
// more of any type, and perhaps subkeys of its own. An absent optional is a value that is not
// there at all.
struct Program {
    std::string key = {};
    std::optional<std::string> name = {}, version = {}, date = {}, product_id = {}, uninstall = {};
    std::vector<PcValue> more = {};
    std::vector<Program> children = {};
};

struct MemoryRange {
    std::uint64_t start = 0;
    std::uint32_t length = 0;
    // A CmResourceTypeMemoryLarge range's CM_RESOURCE_MEMORY_LARGE_40/48/64 flag
    // (0x200/0x400/0x800): `length` then counts units of 2^8, 2^16 or 2^32 bytes.
    std::uint16_t large = 0;
};

// A loaded user hive below HKEY_USERS and the programs installed for that user alone.
struct UserHive {
    std::string sid = {};
    std::vector<Program> programs = {};
};

// A test PC's registry, described once and written out either as a .reg file for a Samba
// server or into in-memory registries. An absent value is left out, and a machine key none of
// whose values is there is left out with them (name it in `keys` to have it there bare).
struct TestPc {
    std::string label = "test";  // names the PC in the .reg file's last key

    std::optional<std::uint32_t> mhz;
    // The .Translated list: one memory descriptor of `descriptor_size` bytes per range.
    std::vector<MemoryRange> memory;
    std::size_t descriptor_size = 16;
    // .Translated as given instead (REG_BINARY), for a list that `memory` cannot describe.
    std::optional<std::string> memory_value;
    std::optional<std::string> disk;
    std::optional<std::string> wbem_oem, ini_oem, wbem_product;
    std::optional<std::string> bios_maker, bios_product;
    std::optional<std::string> product_name, current_version, build_number, csd_version;
    std::optional<std::string> user;
    std::optional<std::string> host_name;

    // The native Uninstall key, there even without entries unless `uninstall_key` is false.
    bool uninstall_key = true;
    std::vector<Program> programs;
    // The 32-bit programs' WOW6432Node tree, there when it has entries.
    std::vector<Program> wow_programs;
    std::vector<UserHive> user_hives;
    // Every other key, after the ones above: products' registration keys, keys left bare.
    std::vector<PcKey> keys;
};

// A PC with the hardware most tests give theirs: a 2,400 MHz processor and one memory range
// of 0x3ff00000 bytes (1,047 as the survey shows it) in a list of x64 descriptors.
TestPc standard_pc();

// The PC in .reg syntax, in UTF-8: what SambaConfig::registry takes (the Samba helper writes
// it out as UTF-16LE with a byte-order mark, the only form in which `net registry import`
// keeps Japanese texts).
std::string registry_text(const TestPc& pc);

// The PC's keys below HKEY_LOCAL_MACHINE into `machine`, and its user hives into `users`
// when given (a host's HKEY_USERS is a root of its own).
void fill_registry(const TestPc& pc, MemoryRegistry& machine, MemoryRegistry* users = nullptr);

// A CM_RESOURCE_LIST with one full descriptor and one memory descriptor of `descriptor_size`
// bytes (16 as 32-bit Windows writes them, 20 on x64) per range.
std::vector<std::uint8_t> resource_list(const std::vector<MemoryRange>& ranges,
                                        std::size_t descriptor_size = 16);

}  // namespace sandpiper::test
