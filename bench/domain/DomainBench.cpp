// A survey's connect and first read on a domain member, logged on with Kerberos (a cached
// ticket) and with NTLMv2 (pass-through to the domain controller): the SMB round trips each
// takes, and the time, averaged over several fresh sessions.
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "remote/RegistryService.h"
#include "remote/smb/KerberosLogon.h"
#include "remote/smb/LogonChoice.h"
#include "remote/smb/SmbConnector.h"
#include "tests/support/domain/SambaDomain.h"
#include "tests/support/samba/SambaServer.h"

using namespace sandpiper;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSessions = 20;

struct Figures {
    double round_trips = 0;
    double milliseconds = 0;
    int failed = 0;
};

Figures measure(smb::LogonMode mode, const smb::Credentials& account) {
    Figures f;
    for (int i = 0; i < kSessions; ++i) {
        smb::SmbConnectorOptions options;
        options.host.logon = mode;
        options.idle_thread = false;
        // One call at a time, so that the figures are the logon's and the read's alone.
        options.host.read_ahead = false;
        auto connector = std::make_shared<smb::SmbConnector>(
            std::make_shared<smb::CredentialsSource>(account), options);
        const auto start = Clock::now();
        {
            RegistryService service{nullptr, connector};
            HKEY root = kNoKey, key = kNoKey;
            RegValue value;
            if (service.RegConnectRegistryA(std::string("\\\\") + test::kPc1Address,
                                            HKEY_LOCAL_MACHINE, root) != 0 ||
                service.RegOpenKeyExA(root, "SOFTWARE\\Sandpiper", 0, KEY_QUERY_VALUE, key) != 0 ||
                service.RegQueryValueExA(key, "Plain", kValueBufferSize, value) != 0)
                ++f.failed;
            service.RegCloseKey(key);
            service.RegCloseKey(root);
        }
        f.milliseconds += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        f.round_trips += static_cast<double>(connector->stats().round_trips);
    }
    f.round_trips /= kSessions;
    f.milliseconds /= kSessions;
    return f;
}

}  // namespace

int main() {
    if (::geteuid() != 0) {
        std::printf("bench_domain: skipped, needs root\n");
        return 0;
    }
    // A network of its own, so that the domain's addresses and ports meet nothing else.
    if (::unshare(CLONE_NEWNET) != 0 || test::run_program({"ip", "link", "set", "lo", "up"}) != 0) {
        std::printf("bench_domain: cannot make a network of its own\n");
        return 1;
    }
    std::string error;
    const auto up = Clock::now();
    auto* domain = test::SambaDomain::get(error);
    if (domain == nullptr) {
        std::printf("bench_domain: %s\n", error.c_str());
        return 1;
    }
    std::printf("domain up in %.1f s\n", std::chrono::duration<double>(Clock::now() - up).count());
    const std::string cache = "FILE:" + domain->folder() + "/bench.cc";
    if (!domain->kinit(test::kAlice, test::kAlicePassword, cache)) {
        std::printf("bench_domain: kinit failed\n");
        test::SambaDomain::shut_down();
        return 1;
    }
    ::setenv("KRB5CCNAME", cache.c_str(), 1);
    const Figures kerberos =
        measure(smb::LogonMode::Kerberos, smb::ticket_account("alice", "OFFICE.TEST"));
    const Figures ntlm =
        measure(smb::LogonMode::Ntlm, smb::Credentials{"alice", "OFFICE", test::kAlicePassword});
    std::printf("%-9s %12s %10s %7s\n", "logon", "round trips", "ms", "failed");
    std::printf("%-9s %12.1f %10.2f %7d\n", "kerberos", kerberos.round_trips, kerberos.milliseconds,
                kerberos.failed);
    std::printf("%-9s %12.1f %10.2f %7d\n", "ntlm", ntlm.round_trips, ntlm.milliseconds,
                ntlm.failed);
    test::SambaDomain::shut_down();
    return 0;
}
