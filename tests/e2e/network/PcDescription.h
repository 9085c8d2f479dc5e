#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/pc/TestPc.h"

namespace sandpiper::e2e {

// The machine's uninstall entries, below HKEY_LOCAL_MACHINE.
inline constexpr const char* kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// One uninstall entry, a memory range and a user hive, as the test PC describes them.
using Program = test::Program;
using MemoryRange = test::MemoryRange;
using UserHive = test::UserHive;

// A product's own registration key, with the value that holds its serial number.
struct ProductKey {
    std::string path;
    std::string value_name;
    std::optional<std::string> value;  // absent: the key is there but the value is not
};

// What part a host plays on the office network.
enum class Role {
    Windows,           // answers everything
    Refuses,           // its Samba does not know the operator's account
    EmptyUninstall,    // its Uninstall key has no subkeys
    SambaNameService,  // a plain Samba server: nmbd answers with a zero adapter address
    Silent,            // nothing listens at the address
};

// A PC of the office, from which its registry is written and its survey is foretold.
struct Pc {
    std::string label;
    std::string address;
    Role role = Role::Windows;
    std::string adapter;  // the unit ID its name service gives, as "00-0C-29-..."
    std::uint32_t mhz = 0;
    std::vector<MemoryRange> memory;
    std::string disk;
    std::string wbem_oem, ini_oem, wbem_product;
    std::string user;
    std::vector<Program> programs;
    std::vector<ProductKey> product_keys;  // full paths below HKEY_LOCAL_MACHINE
    // What a 64-bit Windows of today differs in: the partial descriptor size of its memory
    // list (16 or 20 bytes), no OemInfo key but the SMBIOS values of the BIOS key, the
    // 32-bit programs' WOW6432Node tree and the user hives.
    std::size_t descriptor_size = 16;
    bool oem_info = true;
    std::string bios_maker, bios_product;
    std::vector<Program> wow_programs;
    std::vector<UserHive> user_hives;
};

// One program line as a listing makes it. An absent field is a value that was missing:
// the display lists show one blank for it, the batch stores Null.
struct ExpectedRow {
    std::string name;
    std::optional<std::string> version, date, product_id;
};

enum class Listing { Display, Batch };

// The whole office: four Windows PCs that answer (one listed twice in the database is
// chosen by the tests), the refusing one, the one with an empty Uninstall key, the plain
// Samba server and the silent address, and a 64-bit Windows 11 PC of today ("H"), which the
// database of the other tests does not list.
const std::vector<Pc>& office();
const Pc& pc(const std::string& label);

// The registry of a PC in .reg syntax (UTF-8; the Samba helper writes it as UTF-16LE).
std::string registry_text(const Pc& pc);

// The rows a listing of the PC gives, in the order a registry that enumerates subkeys in
// creation order hands them out: the direct subkeys first, then the subkeys of each entry
// that has some, entry by entry.
std::vector<ExpectedRow> expected_rows(const Pc& pc, Listing listing);

// The memory size as the survey shows it: the bytes of every range, in units of 1,024,000.
std::string expected_memory(const Pc& pc);
// WbemOem, or IniOem when WbemOem is blank, or the BIOS key's maker when both are.
std::string expected_maker(const Pc& pc);
// WbemProduct, or the BIOS key's model when it is blank.
std::string expected_model(const Pc& pc);

}  // namespace sandpiper::e2e
