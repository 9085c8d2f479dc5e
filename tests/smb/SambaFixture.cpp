#include "tests/smb/SambaFixture.h"

#include <cstdio>

namespace sandpiper::smb::test {

std::string japanese_text() {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "日本語";
    return s;
}

std::string long_text() {
    std::string s;
    for (int i = 0; i < 550; ++i) s += "値";
    return s;
}

std::string long_key_name() {
    return std::string(250, 'K') + "-Long";
}

std::string big_binary() {
    std::string s;
    for (int i = 0; i < 20000; ++i) s.push_back(static_cast<char>((i * 7) & 0xff));
    return s;
}

std::string registry_fixture() {
    std::string reg = "Windows Registry Editor Version 5.00\n\n";
    reg += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sandpiper]\n";
    reg += "\"Name\"=\"" + japanese_text() + "\"\n";
    reg += "\"Count\"=dword:0000002a\n";
    reg += "\"Blob\"=hex:01,02,03,fe\n";
    // A CM_RESOURCE_LIST with one full descriptor and one memory range.
    reg +=
        "\"Resources\"=hex(8):01,00,00,00,00,00,00,00,00,00,00,00,01,00,01,00,01,00,00,00,"
        "03,00,00,00,00,00,10,00,00,00,00,00,00,00,f0,3f,00,00,00,00\n";
    reg += "\"Long\"=\"" + long_text() + "\"\n";
    reg += "\"Plain\"=\"ascii text\"\n";
    reg += "\"Big\"=hex:";
    const std::string big = big_binary();
    for (std::size_t i = 0; i < big.size(); ++i) {
        char cell[4];
        std::snprintf(cell, sizeof cell, "%02x", static_cast<unsigned char>(big[i]));
        reg += cell;
        reg += i + 1 < big.size() ? (i % 25 == 24 ? ",\\\n  " : ",") : "\n\n";
    }
    for (const char* sub : {"Zeta", "Alpha", "Mid"})
        reg += std::string("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sandpiper\\Order\\") + sub + "]\n\n";
    reg += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sandpiper\\LongNames]\n\n";
    reg += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sandpiper\\Secret]\n\"Hidden\"=\"no\"\n\n";
    reg += "[HKEY_USERS\\S-1-5-21-7-8-9-1001\\Software\\Sandpiper]\n\"Owner\"=\"user 1001\"\n\n";
    return reg;
}

namespace {
std::map<std::string, std::unique_ptr<sandpiper::test::SambaServer>>& servers() {
    static std::map<std::string, std::unique_ptr<sandpiper::test::SambaServer>> s;
    return s;
}
}  // namespace

sandpiper::test::SambaServer* server_for(const ServerVariant& variant, std::string& error) {
    auto& all = servers();
    if (auto it = all.find(variant.name); it != all.end()) return it->second.get();
    sandpiper::test::SambaConfig config;
    config.address = variant.address;
    config.users = {{kUser, kPassword}};
    config.registry = registry_fixture();
    config.create_keys = {"HKLM\\SOFTWARE\\Sandpiper\\LongNames\\" + long_key_name()};
    // Only SYSTEM may open the key: our account is refused.
    config.security = {
        {"HKLM\\SOFTWARE\\Sandpiper\\Secret", "O:SYG:SYD:(A;;RPWPCCDCLCRCWOWDSDSW;;;SY)"}};
    if (*variant.extra) config.extra_global.push_back(variant.extra);
    if (variant.only_netbios_port) config.ports = {139};
    auto server = sandpiper::test::SambaServer::start(config, error);
    if (!server) return nullptr;
    auto* raw = server.get();
    all[variant.name] = std::move(server);
    return raw;
}

void stop_all_servers() {
    servers().clear();
}

SmbConnectorOptions fast_options() {
    SmbConnectorOptions o;
    o.host.transport.connect_timeout = std::chrono::milliseconds(3000);
    o.host.transport.io_timeout = std::chrono::milliseconds(3000);
    o.host.pipe_retry = std::chrono::milliseconds(300);
    o.idle_close = std::chrono::milliseconds(2000);
    o.failure_hold = std::chrono::milliseconds(1500);
    return o;
}

std::shared_ptr<CredentialsSource> good_credentials() {
    return std::make_shared<CredentialsSource>(Credentials{kUser, "", kPassword});
}

}  // namespace sandpiper::smb::test
