#include "tests/support/pc/TestPc.h"

#include <cstdio>
#include <initializer_list>
#include <utility>

#include "registry/MemoryRegistry.h"
#include "remote/RegistryPaths.h"

namespace sandpiper::test {

namespace {

constexpr const char* kUserUninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// `net registry import` drops a key without values when it is the last of the file, so the
// file ends with one that has a value.
constexpr const char* kLastKey = "SOFTWARE\\Sandpiper Test";

// One key as both forms write it, in the order they write them.
struct Placed {
    bool users = false;  // below HKEY_USERS, not HKEY_LOCAL_MACHINE
    std::string path;
    std::vector<PcValue> values;
};

// Text values by name, each left out when absent.
using Texts = std::initializer_list<std::pair<const char*, const std::optional<std::string>*>>;

void add_texts(std::vector<PcValue>& values, Texts texts) {
    for (const auto& [name, text] : texts)
        if (*text) values.push_back(PcValue::text(name, **text));
}

// A machine key with the values that are there; left out when none is.
void place_machine(std::vector<Placed>& out, std::string_view path, std::vector<PcValue> values,
                   Texts texts = {}) {
    add_texts(values, texts);
    if (!values.empty()) out.push_back({false, std::string(path), std::move(values)});
}

void place_program(std::vector<Placed>& out, bool users, const std::string& parent,
                   const Program& p) {
    Placed key{users, parent + "\\" + p.key, {}};
    add_texts(key.values, {{"DisplayName", &p.name},
                           {"DisplayVersion", &p.version},
                           {"InstallDate", &p.date},
                           {"ProductID", &p.product_id},
                           {"UninstallString", &p.uninstall}});
    key.values.insert(key.values.end(), p.more.begin(), p.more.end());
    const std::string path = key.path;
    out.push_back(std::move(key));
    for (const Program& child : p.children) place_program(out, users, path, child);
}

void place_tree(std::vector<Placed>& out, bool users, const std::string& root,
                const std::vector<Program>& programs) {
    out.push_back({users, root, {}});
    for (const Program& p : programs) place_program(out, users, root, p);
}

std::vector<Placed> layout(const TestPc& pc) {
    std::vector<Placed> out;
    std::vector<PcValue> clock, memory;
    if (pc.mhz) clock.push_back(PcValue::dword("~MHz", *pc.mhz));
    place_machine(out, keys::kProcessor, std::move(clock));
    if (pc.memory_value) {
        memory.push_back(PcValue::bytes(".Translated", *pc.memory_value));
    } else if (!pc.memory.empty()) {
        const auto list = resource_list(pc.memory, pc.descriptor_size);
        memory.push_back(PcValue::bytes(".Translated", std::string(list.begin(), list.end()),
                                        REG_RESOURCE_LIST));
    }
    place_machine(out, keys::kPhysicalMemory, std::move(memory));
    place_machine(out, keys::kFirstDisk, {}, {{"Identifier", &pc.disk}});
    place_machine(
        out, keys::kOemInfo, {},
        {{"WbemOem", &pc.wbem_oem}, {"IniOem", &pc.ini_oem}, {"WbemProduct", &pc.wbem_product}});
    place_machine(
        out, keys::kBios, {},
        {{"SystemManufacturer", &pc.bios_maker}, {"SystemProductName", &pc.bios_product}});
    place_machine(out, keys::kWindowsVersion, {},
                  {{"ProductName", &pc.product_name},
                   {"CurrentVersion", &pc.current_version},
                   {"CurrentBuildNumber", &pc.build_number},
                   {"CSDVersion", &pc.csd_version}});
    place_machine(out, keys::kWinlogon, {}, {{"DefaultUserName", &pc.user}});
    place_machine(out, keys::kTcpipParameters, {}, {{"Hostname", &pc.host_name}});

    if (pc.uninstall_key) place_tree(out, false, std::string(keys::kUninstall), pc.programs);
    if (!pc.wow_programs.empty())
        place_tree(out, false, std::string(keys::kWow64Uninstall), pc.wow_programs);
    for (const UserHive& hive : pc.user_hives)
        place_tree(out, true, hive.sid + "\\" + kUserUninstall, hive.programs);
    for (const PcKey& key : pc.keys) out.push_back({false, key.path, key.values});
    return out;
}

std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

std::string reg_line(const PcValue& value) {
    std::string line = "\"" + escaped(value.name) + "\"=";
    if (value.type == REG_SZ) return line + "\"" + escaped(value.data) + "\"\n";
    char text[32];
    if (value.type == REG_DWORD && value.data.size() == 4) {
        std::uint32_t n = 0;
        for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(value.data[i]);
        std::snprintf(text, sizeof text, "dword:%08x\n", n);
        return line + text;
    }
    if (value.type == REG_BINARY) {
        line += "hex:";
    } else {
        std::snprintf(text, sizeof text, "hex(%x):", value.type);
        line += text;
    }
    for (std::size_t i = 0; i < value.data.size(); ++i) {
        std::snprintf(text, sizeof text, "%s%02x", i ? "," : "",
                      static_cast<unsigned char>(value.data[i]));
        line += text;
    }
    return line + "\n";
}

}  // namespace

PcValue PcValue::text(std::string name, std::string utf8) {
    return {std::move(name), REG_SZ, std::move(utf8)};
}

PcValue PcValue::dword(std::string name, std::uint32_t value) {
    std::string data(4, '\0');
    for (int i = 0; i < 4; ++i) data[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return {std::move(name), REG_DWORD, std::move(data)};
}

PcValue PcValue::bytes(std::string name, std::string data, std::uint32_t type) {
    return {std::move(name), type, std::move(data)};
}

std::vector<std::uint8_t> resource_list(const std::vector<MemoryRange>& ranges,
                                        std::size_t descriptor_size) {
    std::vector<std::uint8_t> out;
    auto put = [&out](std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put(1, 4);              // CM_RESOURCE_LIST.Count
    put(0, 4);              // InterfaceType: Internal
    put(0, 4);              // BusNumber
    put(1, 2);              // PartialResourceList.Version
    put(1, 2);              // PartialResourceList.Revision
    put(ranges.size(), 4);  // PartialResourceList.Count
    for (const MemoryRange& r : ranges) {
        put(r.large ? 7 : 3, 1);  // Type: CmResourceTypeMemoryLarge or CmResourceTypeMemory
        put(1, 1);                // ShareDisposition: device exclusive
        put(r.large, 2);          // Flags: read/write, and the large range's unit
        put(r.start, 8);
        put(r.length, 4);
        put(0, static_cast<int>(descriptor_size) - 16);  // x64: the rest of the widened union
    }
    return out;
}

TestPc standard_pc() {
    TestPc pc;
    pc.mhz = 2400;
    pc.memory = {{0x100000, 0x3ff00000}};
    pc.descriptor_size = 20;
    return pc;
}

std::string registry_text(const TestPc& pc) {
    std::string reg = "Windows Registry Editor Version 5.00\n";
    for (const Placed& key : layout(pc)) {
        reg += std::string("\n[") + (key.users ? "HKEY_USERS" : "HKEY_LOCAL_MACHINE") + "\\" +
               key.path + "]\n";
        for (const PcValue& value : key.values) reg += reg_line(value);
    }
    reg += std::string("\n[HKEY_LOCAL_MACHINE\\") + kLastKey + "]\n";
    reg += reg_line(PcValue::text("Pc", pc.label));
    return reg;
}

void fill_registry(const TestPc& pc, MemoryRegistry& machine, MemoryRegistry* users) {
    for (const Placed& key : layout(pc)) {
        MemoryRegistry* root = key.users ? users : &machine;
        if (!root) continue;
        root->add_key(key.path);
        for (const PcValue& value : key.values) {
            if (value.type == REG_SZ) {
                root->set_string(key.path, value.name, value.data);
            } else {
                root->set_value(key.path, value.name, value.type, value.data);
            }
        }
    }
}

}  // namespace sandpiper::test
