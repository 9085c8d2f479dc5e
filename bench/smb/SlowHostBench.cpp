// What a host that answers slowly costs one survey. A relay between client and a private
// Samba server holds back every reply of the server; the survey's calls (a 300-entry
// Uninstall walk, each entry on its own connection with five reads) then take far longer
// than the host deadline. Prints, for each delay, when the survey ended, how many calls were
// answered and how many failed at once, against the bound of the deadline plus one I/O
// time-out. Exits 1 when a survey ran past that bound. Needs root (smbd on port 445).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "remote/RegistryService.h"
#include "remote/smb/SmbConnector.h"
#include "tests/support/DelayRelay.h"
#include "tests/support/pc/TestPc.h"
#include "tests/support/samba/SambaServer.h"

using namespace sandpiper;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kServerAddress = "127.0.7.63";
constexpr const char* kRelayAddress = "127.0.7.64";
constexpr const char* kUser = "sp_smb_slow";
constexpr const char* kPassword = "Slow-Egret-17";
constexpr const char* kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr int kEntries = 300;
constexpr auto kHostTimeout = std::chrono::seconds(4);
constexpr auto kIoTimeout = std::chrono::seconds(2);

std::string fixture() {
    test::TestPc pc;
    for (int i = 0; i < kEntries; ++i)
        pc.programs.push_back({.key = "Program" + std::to_string(i),
                               .name = "Program " + std::to_string(i),
                               .version = "1." + std::to_string(i)});
    return test::registry_text(pc);
}

struct Tally {
    int answered = 0;
    int failed = 0;
    int failed_at_once = 0;  // within 50 ms
};

// One call, counted by how it ended.
template <typename Call>
void count(Tally& tally, Call&& call) {
    const auto t = Clock::now();
    const Status s = call();
    if (s == 0 || s == win32::ERROR_FILE_NOT_FOUND) {
        ++tally.answered;
        return;
    }
    ++tally.failed;
    if (Clock::now() - t < std::chrono::milliseconds(50)) ++tally.failed_at_once;
}

// The listing's calls over the Uninstall tree: the walk's enumeration, and for each entry
// its own connection, one open and five reads.
Tally survey(Registry& reg, const std::string& machine) {
    Tally tally;
    HKEY walk_root = kNoKey, uninstall = kNoKey;
    count(tally, [&] { return reg.RegConnectRegistryA(machine, HKEY_LOCAL_MACHINE, walk_root); });
    count(tally, [&] {
        return reg.RegOpenKeyExA(walk_root, kUninstall, 0, KEY_ENUMERATE_SUB_KEYS, uninstall);
    });
    for (int i = 0; i < kEntries; ++i) {
        const std::string path = std::string(kUninstall) + "\\Program" + std::to_string(i);
        std::string name;
        count(tally, [&] {
            return reg.RegEnumKeyExA(uninstall, static_cast<std::uint32_t>(i), kKeyNameBufferSize,
                                     name);
        });
        HKEY root = kNoKey, key = kNoKey;
        count(tally, [&] { return reg.RegConnectRegistryA(machine, HKEY_LOCAL_MACHINE, root); });
        count(tally, [&] { return reg.RegOpenKeyExA(root, path, 0, KEY_QUERY_VALUE, key); });
        for (const char* value :
             {"DisplayName", "DisplayVersion", "InstallDate", "ProductID", "UninstallString"}) {
            RegValue v;
            count(tally, [&] { return reg.RegQueryValueExA(key, value, kValueBufferSize, v); });
        }
        if (key != kNoKey) reg.RegCloseKey(key);
        if (root != kNoKey) reg.RegCloseKey(root);
    }
    if (uninstall != kNoKey) reg.RegCloseKey(uninstall);
    if (walk_root != kNoKey) reg.RegCloseKey(walk_root);
    return tally;
}

}  // namespace

int main() {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bench_slow_host starts smbd on port 445 and needs root\n");
        return 2;
    }
    test::SambaConfig config;
    config.address = kServerAddress;
    config.users = {{kUser, kPassword}};
    config.registry = fixture();
    config.ports = {445};
    std::string error;
    auto server = test::SambaServer::start(config, error);
    if (!server) {
        std::fprintf(stderr, "cannot start smbd: %s\n", error.c_str());
        return 1;
    }
    const double bound = std::chrono::duration<double>(kHostTimeout + kIoTimeout).count();
    std::printf("host deadline %.1f s, I/O time-out %.1f s: a survey may cost at most %.1f s\n",
                std::chrono::duration<double>(kHostTimeout).count(),
                std::chrono::duration<double>(kIoTimeout).count(), bound);
    int over = 0;
    for (const auto delay : {std::chrono::milliseconds(0), std::chrono::milliseconds(100),
                             std::chrono::milliseconds(1900)}) {
        // Only the server's replies are held back.
        test::DelayRelay relay{kRelayAddress, kServerAddress, {445}, {}, delay};
        if (!relay.ok()) {
            std::fprintf(stderr, "cannot listen on %s:445\n", kRelayAddress);
            return 1;
        }
        smb::SmbConnectorOptions options;
        options.host.host_timeout = kHostTimeout;
        options.host.transport.io_timeout = kIoTimeout;
        options.host.transport.connect_timeout = kIoTimeout;
        options.host.transport.try_netbios = false;
        auto connector = std::make_shared<smb::SmbConnector>(
            std::make_shared<smb::CredentialsSource>(smb::Credentials{kUser, "", kPassword}),
            options);
        RegistryService service{nullptr, connector};
        const auto t = Clock::now();
        const Tally tally = survey(service, std::string("\\\\") + kRelayAddress);
        const double elapsed = std::chrono::duration<double>(Clock::now() - t).count();
        const HostReport report = connector->report(kRelayAddress);
        std::printf(
            "reply delay %4lld ms: survey ended after %6.2f s; %d calls answered, %d failed "
            "(%d of them at once); report: %s%s\n",
            static_cast<long long>(delay.count()), elapsed, tally.answered, tally.failed,
            tally.failed_at_once, report.broken ? "broken, " : "",
            report.reason.empty() ? "no failure" : report.reason.c_str());
        if (elapsed > bound) ++over;
    }
    return over == 0 ? 0 : 1;
}
