#include "remote/smb/LogonChoice.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>

#include "remote/RegistryService.h"
#include "remote/smb/KerberosLogon.h"
#include "remote/smb/Secret.h"
#include "remote/smb/SmbConnector.h"
#include "tests/support/ProcessMemory.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/domain/SambaDomain.h"

namespace sandpiper::smb {
namespace {

using sandpiper::test::SambaDomain;
namespace t = sandpiper::test;

SmbConnectorOptions quick(LogonMode mode) {
    SmbConnectorOptions o;
    o.host.logon = mode;
    o.host.transport.connect_timeout = std::chrono::milliseconds(3000);
    o.host.transport.io_timeout = std::chrono::milliseconds(5000);
    o.host.pipe_retry = std::chrono::milliseconds(300);
    o.idle_thread = false;
    o.failure_hold = std::chrono::milliseconds(0);
    return o;
}

struct Read {
    Status status = 0;
    std::string value;
    std::string reason;
};

// Reads the member's fixture value through the whole connection path, as a survey does.
Read read_plain(const std::shared_ptr<CredentialsSource>& account, const char* address,
                LogonMode mode) {
    auto connector = std::make_shared<SmbConnector>(account, quick(mode));
    RegistryService service{nullptr, connector};
    Read r;
    HKEY root = kNoKey, key = kNoKey;
    r.status = service.RegConnectRegistryA(std::string("\\\\") + address, HKEY_LOCAL_MACHINE, root);
    r.reason = connector->report(address).reason;
    if (r.status != 0) return r;
    r.status = service.RegOpenKeyExA(root, "SOFTWARE\\Sandpiper", 0, KEY_QUERY_VALUE, key);
    if (r.status == 0) {
        RegValue v;
        r.status = service.RegQueryValueExA(key, "Plain", kValueBufferSize, v);
        r.value = v.data;
        service.RegCloseKey(key);
    }
    service.RegCloseKey(root);
    return r;
}

std::shared_ptr<CredentialsSource> alice_with_password() {
    return std::make_shared<CredentialsSource>(
        Credentials{"alice", "OFFICE.TEST", t::kAlicePassword});
}

std::shared_ptr<CredentialsSource> alice_ticket_only() {
    return std::make_shared<CredentialsSource>(ticket_account("alice", "OFFICE.TEST"));
}

const std::string kMemberValue("domain member\0", 14);

// The host's Kerberos name: the name it was reached by, a short one joined with the
// account's DNS domain, else the name its address resolves back to; only a name that
// resolves to the surveyed address is taken.
TEST(KerberosHostName, TakesOnlyANameThatResolvesBack) {
    SANDPIPER_DOMAIN_OR_FAIL(d);
    struct Case {
        const char* address;
        const char* noted;  // the name the operator typed, or ""
        const char* name;   // the name taken, or "" for none
        const char* words;  // in the words when none is taken
    } cases[] = {
        {t::kPc1Address, "", t::kPc1, ""},
        {t::kPc2Address, "PC2", t::kPc2, ""},
        {"127.0.12.77", t::kStrayName, "", "stray.office.test does not resolve back"},
        {"127.0.12.78", "", "", "no name for 127.0.12.78"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        note_host_name(c.address, c.noted);
        std::string why;
        EXPECT_EQ(kerberos_host_name(c.address, "office.test", why), c.name);
        EXPECT_NE(why.find(c.words), std::string::npos) << why;
    }
}

// With the operator's ticket and no password at all, a survey of a member works, also of one
// that takes Kerberos alone; NTLM alone cannot reach that one and says why.
TEST(LogonChoice, TicketAloneSurveysMembers) {
    SANDPIPER_DOMAIN_OR_FAIL(d);
    const std::string cache = "FILE:" + d->folder() + "/choice.cc";
    ASSERT_TRUE(d->kinit(t::kAlice, t::kAlicePassword, cache));
    t::ScopedEnv env{"KRB5CCNAME", cache};
    for (const char* address : {t::kPc1Address, t::kPc2Address}) {
        SCOPED_TRACE(address);
        const auto r = read_plain(alice_ticket_only(), address, LogonMode::Auto);
        EXPECT_EQ(r.status, 0u) << r.reason;
        EXPECT_EQ(r.value, kMemberValue);
    }
    const auto ntlm = read_plain(alice_with_password(), t::kPc2Address, LogonMode::Ntlm);
    EXPECT_EQ(ntlm.status, 5u);
    EXPECT_NE(ntlm.reason.find("this PC offers Kerberos alone: a Kerberos logon is needed"),
              std::string::npos)
        << ntlm.reason;
}

// Without a ticket, auto mode gets one from the password; NTLM alone still works where it is
// allowed, as before.
TEST(LogonChoice, PasswordServesBothMechanisms) {
    SANDPIPER_DOMAIN_OR_FAIL(d);
    t::ScopedEnv env{"KRB5CCNAME", "FILE:" + d->folder() + "/none.cc"};
    for (auto mode : {LogonMode::Auto, LogonMode::Kerberos, LogonMode::Ntlm}) {
        SCOPED_TRACE(static_cast<int>(mode));
        const auto r = read_plain(alice_with_password(), t::kPc1Address, mode);
        EXPECT_EQ(r.status, 0u) << r.reason;
        EXPECT_EQ(r.value, kMemberValue);
    }
    const auto wrong = read_plain(
        std::make_shared<CredentialsSource>(Credentials{"alice", "OFFICE.TEST", "Lapwing-1-Reed"}),
        t::kPc1Address, LogonMode::Kerberos);
    EXPECT_EQ(wrong.status, 5u);
    EXPECT_NE(wrong.reason.find("refused the password or key of alice@OFFICE.TEST"),
              std::string::npos)
        << wrong.reason;
    EXPECT_EQ(wrong.reason.find("Lapwing-1-Reed"), std::string::npos);
}

// Where no ticket is to be had, a refused NTLM logon is told exactly as before Kerberos, and
// the window gets no second box.
TEST(LogonChoice, NtlmRefusalWithoutTicketIsToldAsBefore) {
    SANDPIPER_DOMAIN_OR_FAIL(d);
    t::ScopedEnv env{"KRB5CCNAME", "FILE:" + d->folder() + "/none.cc"};
    auto connector = std::make_shared<SmbConnector>(
        std::make_shared<CredentialsSource>(Credentials{"alice", "OFFICE", "Lapwing-1-Reed"}),
        quick(LogonMode::Auto));
    std::shared_ptr<RegistryRoot> root;
    EXPECT_EQ(connector->connect(t::kPc1Address, root), 5u);
    const HostReport report = connector->report(t::kPc1Address);
    EXPECT_EQ(report.reason, "logon refused for OFFICE\\alice (STATUS_LOGON_FAILURE)");
    EXPECT_EQ(report.advice, "");
}

// A credentials file with the password of a domain account gets its ticket as it is read:
// the member that takes Kerberos alone is surveyed, and no copy of the password is left in
// the process, nor is any cache written.
TEST(LogonChoice, PasswordFileGivesATicketAndLeavesNoCopy) {
    SANDPIPER_DOMAIN_OR_FAIL(d);
    const std::string file = d->folder() + "/credentials";
    {
        // Written so that this process keeps no copy of its own to be found below.
        std::string text;
        text.reserve(128);
        text += "username = dora@office.test\npassword = ";
        text += t::kDoraPassword;
        text += "\n";
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
        wipe(text);
    }
    t::ScopedEnv cache{"KRB5CCNAME", "FILE:" + d->folder() + "/unwritten.cc"};
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto source = std::make_shared<CredentialsSource>(file, nullptr);
        const auto r = read_plain(source, t::kPc2Address, LogonMode::Auto);
        const char ok = r.status == 0 && r.value == kMemberValue ? 1 : 0;
        (void)!::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    const std::size_t copies = t::count_in_writable_memory(child, t::kDoraPassword);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(copies, 0u);
    EXPECT_FALSE(std::filesystem::exists(d->folder() + "/unwritten.cc"));
}

// A domain that blocks NTLM is surveyed with a ticket; NTLM is refused in words that say
// what is needed.
TEST(DomainChanges, NtlmBlockedThenControllerStopped) {
    SANDPIPER_DOMAIN_OR_FAIL(d);
    std::string error;
    ASSERT_TRUE(d->restart_dc({"ntlm auth = disabled"}, error)) << error;
    const std::string cache = "FILE:" + d->folder() + "/blocked.cc";
    ASSERT_TRUE(d->kinit(t::kAlice, t::kAlicePassword, cache));
    {
        t::ScopedEnv env{"KRB5CCNAME", cache};
        const auto r = read_plain(alice_ticket_only(), t::kPc1Address, LogonMode::Auto);
        EXPECT_EQ(r.status, 0u) << r.reason;
        EXPECT_EQ(r.value, kMemberValue);
        const auto ntlm = read_plain(alice_with_password(), t::kPc1Address, LogonMode::Ntlm);
        EXPECT_EQ(ntlm.status, 5u);
        EXPECT_NE(ntlm.reason.find("(STATUS_NTLM_BLOCKED): NTLM is blocked on this PC or its "
                                   "domain: a Kerberos logon is needed"),
                  std::string::npos)
            << ntlm.reason;
    }
    // With the controller gone (its address refuses), a password gets no ticket, and the
    // member answers an NTLM logon with STATUS_NO_LOGON_SERVERS; auto mode falls back to NTLM
    // and is told the member's answer. Each says so in its own words.
    ASSERT_TRUE(d->stop_dc());
    t::ScopedEnv env{"KRB5CCNAME", "FILE:" + d->folder() + "/none.cc"};
    const struct {
        LogonMode mode;
        const char* words;
    } cases[] = {
        {LogonMode::Kerberos, "no domain controller answered for alice@OFFICE.TEST"},
        {LogonMode::Ntlm,
         "logon refused for OFFICE.TEST\\alice (STATUS_NO_LOGON_SERVERS): the PC "
         "cannot reach its domain controller"},
        {LogonMode::Auto, "(STATUS_NO_LOGON_SERVERS): the PC cannot reach its domain controller"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        auto connector = std::make_shared<SmbConnector>(alice_with_password(), quick(c.mode));
        std::shared_ptr<RegistryRoot> root;
        EXPECT_EQ(connector->connect(t::kPc1Address, root), 5u);
        const HostReport report = connector->report(t::kPc1Address);
        EXPECT_NE(report.reason.find(c.words), std::string::npos) << report.reason;
        // The window's box of its own leads with the member's answer.
        if (c.mode != LogonMode::Kerberos) {
            EXPECT_EQ(report.advice.rfind("the PC cannot reach its domain controller", 0), 0u)
                << report.advice;
        }
        EXPECT_EQ(report.reason.find(t::kAlicePassword), std::string::npos);
    }
    // The other cases find the domain as it was provisioned, in whatever order they run.
    ASSERT_TRUE(d->restart_dc({}, error)) << error;
}

}  // namespace
}  // namespace sandpiper::smb
