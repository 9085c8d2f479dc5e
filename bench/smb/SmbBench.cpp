// One survey's registry traffic against a local Samba server: the walk over a 300-entry
// Uninstall tree, and for every entry the subkey check, the entry's own connection and its
// five reads. Prints the time, the SMB round trips and TCP connections, and the time of
// impacket's reg.py recursive query of the same tree, measured in the same run.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench/smb/UninstallFixture.h"
#include "remote/RegistryService.h"
#include "remote/smb/SmbConnector.h"
#include "remote/smb/Transport.h"
#include "tests/support/samba/SambaServer.h"

using namespace sandpiper;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kAddress = "127.0.7.60";
constexpr const char* kUser = "sp_smb_bench";
constexpr const char* kPassword = "Bench-Heron-42";
constexpr const char* kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr int kEntries = 300;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// The calls one survey makes for the Uninstall tree, in the order the listing makes them.
int survey(Registry& reg, const std::string& machine) {
    HKEY walk_root = kNoKey, uninstall = kNoKey;
    if (reg.RegConnectRegistryA(machine, HKEY_LOCAL_MACHINE, walk_root) != 0) return -1;
    if (reg.RegOpenKeyExA(walk_root, kUninstall, 0, KEY_ENUMERATE_SUB_KEYS, uninstall) != 0)
        return -1;
    int rows = 0;
    std::string name;
    for (std::uint32_t i = 0; reg.RegEnumKeyExA(uninstall, i, kKeyNameBufferSize, name) == 0; ++i) {
        const std::string path = std::string(kUninstall) + "\\" + name;
        // The walk's presence check of the entry's subkeys.
        HKEY probe = kNoKey;
        std::uint32_t sub_keys = 0;
        if (reg.RegOpenKeyExA(walk_root, path, 0, KEY_ENUMERATE_SUB_KEYS, probe) == 0) {
            reg.RegQueryInfoKeyA(probe, sub_keys);
            reg.RegCloseKey(probe);
        }
        // The entry reader: its own connection, one open and five reads.
        HKEY root = kNoKey, key = kNoKey;
        if (reg.RegConnectRegistryA(machine, HKEY_LOCAL_MACHINE, root) != 0) continue;
        if (reg.RegOpenKeyExA(root, path, 0, KEY_QUERY_VALUE, key) == 0) {
            int read = 0;
            for (const char* value :
                 {"DisplayName", "DisplayVersion", "InstallDate", "ProductID", "UninstallString"}) {
                RegValue v;
                if (reg.RegQueryValueExA(key, value, kValueBufferSize, v) == 0) ++read;
            }
            if (read >= 4) ++rows;
            reg.RegCloseKey(key);
        }
        reg.RegCloseKey(root);
    }
    reg.RegCloseKey(uninstall);
    reg.RegCloseKey(walk_root);
    return rows;
}

}  // namespace

int main() {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bench_smb starts smbd on ports 445 and 139 and needs root\n");
        return 2;
    }
    test::SambaConfig config;
    config.address = kAddress;
    config.users = {{kUser, kPassword}};
    config.registry = bench::uninstall_fixture(kEntries);
    std::string error;
    const auto start_server = Clock::now();
    auto server = test::SambaServer::start(config, error);
    if (!server) {
        std::fprintf(stderr, "cannot start smbd: %s\n", error.c_str());
        return 1;
    }
    std::printf("server with %d Uninstall entries ready in %.2f s\n", kEntries,
                seconds_since(start_server));

    const std::string machine = std::string("\\\\") + kAddress;
    for (int run = 1; run <= 3; ++run) {
        auto connector = std::make_shared<smb::SmbConnector>(
            std::make_shared<smb::CredentialsSource>(smb::Credentials{kUser, "", kPassword}));
        RegistryService service{nullptr, connector};
        const auto tcp_before = smb::tcp_connections_opened();
        const auto t = Clock::now();
        const int rows = survey(service, machine);
        const double elapsed = seconds_since(t);
        const auto stats = connector->stats();
        std::printf(
            "survey %d: %d entries read in %.3f s, %llu SMB round trips, %llu TCP connections, "
            "%llu sessions\n",
            run, rows, elapsed, static_cast<unsigned long long>(stats.round_trips),
            static_cast<unsigned long long>(smb::tcp_connections_opened() - tcp_before),
            static_cast<unsigned long long>(stats.sessions_opened));
    }

    const char* reg_py = "/usr/share/doc/python3-impacket/examples/reg.py";
    if (::access(reg_py, R_OK) != 0) {
        std::printf("impacket reg.py: not installed\n");
        return 0;
    }
    const std::string target = std::string(kUser) + ":" + kPassword + "@" + kAddress;
    const auto t = Clock::now();
    std::string output;
    const int rc = test::run_program({"/usr/bin/python3", reg_py, target, "query", "-keyName",
                                      std::string("HKLM\\") + kUninstall, "-s"},
                                     {}, &output);
    const double elapsed = seconds_since(t);
    std::size_t keys = 0;
    for (std::size_t at = 0; (at = output.find("\\Program{", at)) != std::string::npos; ++at)
        ++keys;
    std::printf("impacket reg.py recursive query: exit %d, %zu entry keys listed in %.3f s\n", rc,
                keys, elapsed);
    return 0;
}
