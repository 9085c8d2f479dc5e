#include "remote/smb/KerberosLogon.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "remote/smb/SmbSession.h"
#include "remote/smb/Transport.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/domain/SambaDomain.h"

namespace sandpiper::smb {
namespace {

using sandpiper::test::SambaDomain;
namespace t = sandpiper::test;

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
    SANDPIPER_DOMAIN_OR_FAIL(d);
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

namespace sandpiper::smb {
namespace {

struct SourceCase {
    const char* name;
    TicketSource::Kind kind;
    const char* principal;
    const char* password;
    bool keytab;
    KerberosFailure failure;  // None: the logon to the member works
};

void PrintTo(const SourceCase& c, std::ostream* os) {
    *os << c.name;
}

class TicketSources : public ::testing::TestWithParam<SourceCase> {};

// A ticket from a keytab or a password works as one from the cache does, and each way of
// not getting one is told apart, in words that name the account and never the password.
TEST_P(TicketSources, GiveATicketOrSayWhyNot) {
    SANDPIPER_DOMAIN_OR_FAIL(d);
    const auto& c = GetParam();
    // No cache of the operator's is there to fall back on.
    t::ScopedEnv env{"KRB5CCNAME", "FILE:" + d->folder() + "/no-such-cache"};
    TicketSource source;
    source.kind = c.kind;
    source.principal = c.principal;
    source.password = c.password;
    if (c.keytab) source.keytab = d->keytab();
    KerberosFailure failure = KerberosFailure::Other;
    std::string reason;
    auto ticket = KerberosTicket::acquire(source, failure, reason);
    EXPECT_EQ(failure, c.failure) << reason;
    if (c.failure != KerberosFailure::None) {
        EXPECT_EQ(ticket, nullptr);
        EXPECT_NE(reason.find(c.principal), std::string::npos) << reason;
        if (*c.password) {
            EXPECT_EQ(reason.find(c.password), std::string::npos) << reason;
        }
        return;
    }
    ASSERT_NE(ticket, nullptr) << reason;
    const auto r = logon(ticket, t::kPc1Address, t::kPc1, SessionOptions{}.dialects);
    EXPECT_TRUE(r.outcome.ok()) << r.reason;
    // The tickets got meanwhile stayed in memory: the default cache was never made.
    EXPECT_FALSE(std::filesystem::exists(d->folder() + "/no-such-cache"));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, TicketSources,
    ::testing::Values(
        SourceCase{"Password", TicketSource::Kind::Password, "alice@OFFICE.TEST", "Lapwing-8-Reed",
                   false, KerberosFailure::None},
        SourceCase{"PasswordDefaultRealm", TicketSource::Kind::Password, "alice", "Lapwing-8-Reed",
                   false, KerberosFailure::None},
        SourceCase{"Keytab", TicketSource::Kind::Keytab, "svc@OFFICE.TEST", "", true,
                   KerberosFailure::None},
        SourceCase{"WrongPassword", TicketSource::Kind::Password, "alice@OFFICE.TEST",
                   "Lapwing-9-Reed", false, KerberosFailure::WrongPassword},
        SourceCase{"UnknownAccount", TicketSource::Kind::Password, "nobody@OFFICE.TEST",
                   "Lapwing-8-Reed", false, KerberosFailure::UnknownPrincipal},
        SourceCase{"KeytabWithoutTheAccount", TicketSource::Kind::Keytab, "alice@OFFICE.TEST", "",
                   true, KerberosFailure::NoTicket},
        SourceCase{"NoCache", TicketSource::Kind::Cache, "", "", false, KerberosFailure::NoTicket}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A ticket that has run out is told as expired, before any host is contacted.
TEST(KerberosTicketLife, ExpiredTicketIsToldAsExpired) {
    SANDPIPER_DOMAIN_OR_FAIL(d);
    const std::string cache = "FILE:" + d->folder() + "/short.cc";
    ASSERT_TRUE(d->kinit(t::kAlice, t::kAlicePassword, cache, "1s"));
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    t::ScopedEnv env{"KRB5CCNAME", cache};
    KerberosFailure failure = KerberosFailure::None;
    std::string reason;
    EXPECT_EQ(KerberosTicket::acquire({}, failure, reason), nullptr);
    EXPECT_EQ(failure, KerberosFailure::Expired);
    EXPECT_NE(reason.find("alice@OFFICE.TEST"), std::string::npos) << reason;
}

// A name the domain has no cifs service for is refused before anything reaches the host, and
// the words name the service asked for.
TEST(KerberosService, UnknownServiceIsNamed) {
    SANDPIPER_DOMAIN_OR_FAIL(d);
    t::ScopedEnv env{"KRB5CCNAME", alice_cache(*d)};
    KerberosFailure failure;
    std::string reason;
    auto ticket = KerberosTicket::acquire({}, failure, reason);
    ASSERT_NE(ticket, nullptr) << reason;
    const auto r = logon(ticket, t::kPc1Address, t::kStrayName, SessionOptions{}.dialects);
    EXPECT_EQ(r.outcome.kind, SmbOutcome::Kind::LogonFailure);
    EXPECT_EQ(r.failure, KerberosFailure::UnknownService);
    EXPECT_NE(r.reason.find("cifs/stray.office.test@OFFICE.TEST"), std::string::npos) << r.reason;
}

}  // namespace
}  // namespace sandpiper::smb
