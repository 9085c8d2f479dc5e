#include "remote/smb/KerberosLogon.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "remote/smb/SmbSession.h"
#include "remote/smb/Transport.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/domain/SambaDomain.h"

namespace sandpiper::smb {
namespace {

using sandpiper::test::SambaDomain;
namespace t = sandpiper::test;

SambaDomain* domain_or_skip(std::string& error) {
    auto* d = SambaDomain::get(error);
    return d;
}

#define DOMAIN_OR_FAIL(d)                               \
    std::string domain_error;                           \
    auto* d = domain_or_skip(domain_error);             \
    if (::geteuid() != 0) GTEST_SKIP() << domain_error; \
    ASSERT_NE(d, nullptr) << domain_error

// A ticket in a cache file of the run, got with kinit as an operator would.
std::string alice_cache(SambaDomain& d) {
    static const std::string cache = [&] {
        const std::string path = "FILE:" + d.folder() + "/alice.cc";
        return d.kinit(t::kAlice, t::kAlicePassword, path) ? path : std::string();
    }();
    return cache;
}

std::shared_ptr<KerberosTicket> ticket_from(const TicketSource& source, KerberosFailure& failure,
                                            std::string& reason) {
    return KerberosTicket::acquire(source, failure, reason);
}

struct Logon {
    SmbOutcome outcome;
    bool signing = false, encrypting = false;
    KerberosFailure failure = KerberosFailure::None;
    std::string reason;
};

// A Kerberos logon to `host` at `address`, then IPC$ and the winreg pipe over the session.
Logon logon(const std::shared_ptr<KerberosTicket>& ticket, const std::string& address,
            const std::string& host, std::vector<std::uint16_t> dialects) {
    Logon result;
    std::unique_ptr<TcpChannel> tcp;
    if (TcpChannel::open(address, {}, tcp) != ChannelError::None) {
        result.outcome = SmbOutcome::of(SmbOutcome::Kind::Channel);
        return result;
    }
    SessionOptions options;
    options.dialects = std::move(dialects);
    SmbSession smb{*tcp, options, system_random, system_filetime};
    result.outcome = smb.negotiate();
    if (!result.outcome.ok()) return result;
    KerberosLogon kerberos{ticket, host};
    result.outcome = smb.authenticate(kerberos);
    result.failure = kerberos.failure();
    result.reason = kerberos.refusal_reason();
    if (!result.outcome.ok()) return result;
    result.signing = smb.signing();
    result.outcome = smb.tree_connect("\\\\" + host + "\\IPC$");
    result.encrypting = smb.encrypting();
    if (!result.outcome.ok()) return result;
    FileId pipe;
    result.outcome = smb.open_pipe("winreg", pipe);
    if (result.outcome.ok()) result.outcome = smb.close(pipe);
    return result;
}

struct MemberCase {
    const char* name;
    const char* host;
    const char* address;
    std::uint16_t dialect;
    bool encrypted;
};

void PrintTo(const MemberCase& c, std::ostream* os) {
    *os << c.name;
}

class KerberosToMembers : public ::testing::TestWithParam<MemberCase> {};

// The operator's cached ticket gives a signed session (sealed where the member requires it)
// at every dialect family, on a member that takes NTLM too and on one that takes Kerberos
// alone; the pipe opens only if the key derived from the Kerberos session key is right.
TEST_P(KerberosToMembers, CachedTicketGivesAWorkingSession) {
    DOMAIN_OR_FAIL(d);
    const auto& c = GetParam();
    const std::string cache = alice_cache(*d);
    ASSERT_FALSE(cache.empty());
    t::ScopedEnv env{"KRB5CCNAME", cache};
    KerberosFailure failure;
    std::string reason;
    auto ticket = ticket_from({}, failure, reason);
    ASSERT_NE(ticket, nullptr) << reason;
    EXPECT_EQ(ticket->principal(), std::string("alice@") + t::kRealm);
    // 0 offers every dialect, as the connector does; 3.1.1 is then agreed.
    const auto r =
        logon(ticket, c.address, c.host,
              c.dialect ? std::vector<std::uint16_t>{c.dialect} : SessionOptions{}.dialects);
    ASSERT_TRUE(r.outcome.ok()) << static_cast<int>(r.outcome.kind) << " " << std::hex
                                << r.outcome.nt_status << " " << r.reason;
    EXPECT_TRUE(r.signing);
    EXPECT_EQ(r.encrypting, c.encrypted);
}

INSTANTIATE_TEST_SUITE_P(
    Members, KerberosToMembers,
    ::testing::Values(
        MemberCase{"Pc1Smb202", t::kPc1, t::kPc1Address, dialect::k202, false},
        MemberCase{"Pc1Smb21", t::kPc1, t::kPc1Address, dialect::k210, false},
        MemberCase{"Pc1Smb311", t::kPc1, t::kPc1Address, dialect::k311, false},
        MemberCase{"KerberosOnlySmb21", t::kPc2, t::kPc2Address, dialect::k210, false},
        MemberCase{"KerberosOnlySmb311", t::kPc2, t::kPc2Address, dialect::k311, false},
        MemberCase{"EncryptedSmb302", t::kPc3, t::kPc3Address, dialect::k302, true},
        MemberCase{"EncryptedSmb311", t::kPc3, t::kPc3Address, 0, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace sandpiper::smb
