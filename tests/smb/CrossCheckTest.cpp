#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <sstream>

#include "base/TextRules.h"
#include "remote/RegistryService.h"
#include "remote/smb/SmbConnector.h"
#include "tests/smb/SambaFixture.h"

namespace sandpiper::smb {
namespace {

using namespace sandpiper::smb::test;

constexpr const char* kRegPy = "/usr/share/doc/python3-impacket/examples/reg.py";

// A tree with one value of every type, the default value, Japanese names and texts, and
// nesting. No long values: the reference client spends minutes of CPU on those.
std::string cross_check_fixture() {
    return "Windows Registry Editor Version 5.00\n\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Cross]\n"
           "@=\"既定の値\"\n"
           "\"Sz\"=\"テキスト text\"\n"
           "\"Dw\"=dword:0000002a\n"
           "\"Bin\"=hex:01,02,fe,00,7f\n"
           "\"Multi\"=hex(7):61,00,00,00,62,00,63,00,00,00,00,00\n"
           "\"Exp\"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,00,00\n"
           "\"Q\"=hex(b):01,00,00,00,02,00,00,00\n"
           "\"Res\"=hex(8):01,00,00,00,00,00,00,00,00,00,00,00,01,00,01,00\n\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Cross\\製品]\n"
           "\"名前\"=\"値\"\n\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Cross\\製品\\Deep]\n"
           "\"N\"=dword:ffffffff\n\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Cross\\Beta]\n\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Cross\\Alpha]\n"
           "\"Empty\"=\"\"\n\n";
}

struct Entry {
    std::string type;  // as the reference client names it
    std::string text;  // its rendering: the text, 0x-number, or the bytes as lower-case hex
};
using Tree = std::map<std::string, std::map<std::string, Entry>>;  // key -> value -> entry

std::string trim_key(std::string line) {
    if (line.rfind("HKLM\\", 0) == 0) line = line.substr(5);
    while (!line.empty() && (line.back() == '\\' || line.back() == '\r')) line.pop_back();
    return line;
}

// Reads reg.py's query output: key lines, "\tNAME\tTYPE\t VALUE" lines, and hexdump lines
// ("0000   01 02 ...") below binary values.
void parse_reg_py(const std::string& output, Tree& tree) {
    std::istringstream in(output);
    std::string line, key;
    Entry* last = nullptr;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '[' || line.rfind("Impacket", 0) == 0) continue;
        if (line[0] == '\t') {
            const auto t1 = line.find('\t', 1);
            const auto t2 = line.find('\t', t1 + 1);
            if (t1 == std::string::npos || t2 == std::string::npos) continue;
            std::string name = line.substr(1, t1 - 1);
            if (name == "(Default)") name.clear();
            Entry e{line.substr(t1 + 1, t2 - t1 - 1), line.substr(t2 + 1)};
            if (!e.text.empty() && e.text[0] == ' ') e.text.erase(0, 1);
            if (e.text.rfind("Unknown Type", 0) == 0 || e.type == "REG_BINARY") e.text.clear();
            last = &(tree[key][name] = e);
            continue;
        }
        const auto first = line.find_first_not_of(" \t");
        if (last && first != std::string::npos && line.size() > first + 7 &&
            line.compare(first + 4, 3, "   ") == 0) {
            // Sixteen "xx " cells (a blank more between the halves) follow the offset in a
            // padded column; the ASCII column after it is skipped.
            std::istringstream cells(line.substr(first + 7, 49));
            std::string cell;
            for (int n = 0; n < 16 && cells >> cell; ++n) {
                if (cell.size() != 2 || !std::isxdigit(static_cast<unsigned char>(cell[0])) ||
                    !std::isxdigit(static_cast<unsigned char>(cell[1])))
                    break;
                for (char c : cell) last->text += static_cast<char>(std::tolower(c));
            }
            continue;
        }
        key = trim_key(line);
        tree[key];
        last = nullptr;
    }
}

const char* type_name(std::uint32_t type) {
    switch (type) {
        case REG_NONE:
            return "REG_NONE";
        case REG_SZ:
            return "REG_SZ";
        case REG_EXPAND_SZ:
            return "REG_EXPAND_SZ";
        case REG_BINARY:
            return "REG_BINARY";
        case REG_DWORD:
            return "REG_DWORD";
        case REG_MULTI_SZ:
            return "REG_MULTI_SZ";
        case REG_QWORD:
            return "REG_QWORD";
        default:
            return "KEY_NOT_FOUND";  // the reference client's word for other types
    }
}

std::string render(const RegValue& v) {
    char buf[32];
    // A number shorter than its type is shown as bytes, so that it fails the comparison
    // instead of being read past its end.
    const bool short_number =
        (v.type == REG_DWORD && v.data.size() < 4) || (v.type == REG_QWORD && v.data.size() < 8);
    switch (short_number ? REG_BINARY : v.type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            return std::string(before_nul(v.data));
        case REG_MULTI_SZ:
            return v.data.size() >= 2 ? v.data.substr(0, v.data.size() - 2) : std::string();
        case REG_DWORD: {
            std::uint32_t n = 0;
            for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<unsigned char>(v.data[i]);
            std::snprintf(buf, sizeof buf, "0x%x", n);
            return buf;
        }
        case REG_QWORD: {
            unsigned long long n = 0;
            for (int i = 7; i >= 0; --i) n = n << 8 | static_cast<unsigned char>(v.data[i]);
            std::snprintf(buf, sizeof buf, "0x%llx", n);
            return buf;
        }
        default: {
            std::string hex;
            for (unsigned char c : v.data) {
                std::snprintf(buf, sizeof buf, "%02x", c);
                hex += buf;
            }
            return hex;
        }
    }
}

// Our side: every key below `path` by enumeration, and each value the reference client named.
void walk(RegistryService& service, HKEY root, const std::string& path, const Tree& reference,
          Tree& ours) {
    HKEY key = kNoKey;
    ASSERT_EQ(service.RegOpenKeyExA(root, path, 0, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, key),
              0u)
        << path;
    auto& values = ours[path];
    if (const auto it = reference.find(path); it != reference.end()) {
        for (const auto& [name, entry] : it->second) {
            RegValue v;
            EXPECT_EQ(service.RegQueryValueExA(key, name, 65536, v), 0u) << path << " " << name;
            values[name] = Entry{type_name(v.type), render(v)};
        }
    }
    std::string sub;
    for (std::uint32_t i = 0; service.RegEnumKeyExA(key, i, 1024, sub) == 0; ++i)
        walk(service, root, path + "\\" + sub, reference, ours);
    service.RegCloseKey(key);
}

TEST(CrossCheck, RecursiveReadMatchesImpacketRegPy) {
    if (::access(kRegPy, R_OK) != 0) GTEST_SKIP() << "python3-impacket is not installed";
    if (const std::string why = sandpiper::test::why_no_samba(); !why.empty()) GTEST_SKIP() << why;
    sandpiper::test::SambaConfig config;
    config.address = "127.0.7.20";
    config.users = {{kUser, kPassword}};
    config.registry = cross_check_fixture();
    std::string error;
    auto server = sandpiper::test::SambaServer::start(config, error);
    ASSERT_NE(server, nullptr) << error;

    // The reference client lists the top key's values with a plain query and everything below
    // it with a recursive one. Its account is the throwaway one of this private server.
    Tree reference;
    const std::string target = std::string(kUser) + ":" + kPassword + "@" + config.address;
    for (const bool recursive : {false, true}) {
        std::vector<std::string> argv{
            "env",      "PYTHONIOENCODING=utf-8", "/usr/bin/python3", kRegPy, target, "query",
            "-keyName", "HKLM\\SOFTWARE\\Cross"};
        if (recursive) argv.push_back("-s");
        std::string output;
        ASSERT_EQ(sandpiper::test::run_program(argv, {}, &output), 0) << output;
        parse_reg_py(output, reference);
    }
    ASSERT_TRUE(reference.count("SOFTWARE\\Cross\\製品\\Deep"))
        << "reference output not understood";
    ASSERT_EQ(reference["SOFTWARE\\Cross"].size(), 8u);

    auto connector = std::make_shared<SmbConnector>(good_credentials(), fast_options());
    RegistryService service{nullptr, connector};
    HKEY root = kNoKey;
    ASSERT_EQ(service.RegConnectRegistryA("\\\\" + config.address, HKEY_LOCAL_MACHINE, root), 0u);
    Tree ours;
    walk(service, root, "SOFTWARE\\Cross", reference, ours);
    service.RegCloseKey(root);

    ASSERT_EQ(ours.size(), reference.size());
    for (const auto& [key, values] : reference) {
        ASSERT_TRUE(ours.count(key)) << key;
        for (const auto& [name, entry] : values) {
            const Entry& mine = ours[key][name];
            EXPECT_EQ(mine.type, entry.type) << key << " " << name;
            EXPECT_EQ(mine.text, entry.text) << key << " " << name;
        }
    }
}

}  // namespace
}  // namespace sandpiper::smb
