#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "remote/ldap/DomainDirectory.h"
#include "remote/smb/KerberosLogon.h"
#include "tests/domain/DomainCli.h"
#include "tests/support/domain/SambaDomain.h"
#include "tests/support/samba/SambaServer.h"

namespace sandpiper {
namespace {

using sandpiper::test::SambaDomain;
namespace t = sandpiper::test;

// Directory changes made on the DC's own database with Samba's Python bindings (of the
// system's Python, as samba-tool uses them), as an
// administrator of the DC would make them.
constexpr const char* kModify = R"(
import sys
from samba.auth import system_session
from samba.param import LoadParm
from samba.samdb import SamDB
lp = LoadParm()
lp.load(sys.argv[1])
db = SamDB(url=lp.samdb_url(), session_info=system_session(), lp=lp)
db.modify_ldif(sys.argv[2])
)";

// The members as a Windows domain would describe them, and a PC whose account was disabled,
// which an import must leave out.
// Empty when done, else what went wrong.
std::string prepare_directory(const SambaDomain& d) {
    const std::string conf = d.folder() + "/dc/etc/smb.conf";
    std::string output;
    if (t::run_program({"samba-tool", "computer", "create", "OLD1", "-s", conf}, {}, &output) != 0)
        return "samba-tool computer create: " + output;
    std::string ldif;
    for (const char* pc : {"PC1", "PC2", "PC3"}) {
        ldif += std::string("dn: CN=") + pc +
                ",CN=Computers,DC=office,DC=test\nchangetype: modify\n"
                "replace: operatingSystem\noperatingSystem: Windows 11 Pro\n\n";
    }
    // WORKSTATION_TRUST_ACCOUNT (0x1000) with ACCOUNTDISABLE (0x2).
    ldif +=
        "dn: CN=OLD1,CN=Computers,DC=office,DC=test\nchangetype: modify\n"
        "replace: dNSHostName\ndNSHostName: old1.office.test\n-\n"
        "replace: operatingSystem\noperatingSystem: Windows 7 Professional\n-\n"
        "replace: userAccountControl\nuserAccountControl: 4098\n";
    if (t::run_program({"/usr/bin/python3", "-c", kModify, conf, ldif}, {}, &output) != 0)
        return "modify: " + output;
    return {};
}

using t::CliRun;
using t::contains;

// sandpiper-cli on an inventory of its own, with the Kerberos settings in `env`.
CliRun cli(const SambaDomain& d, const std::vector<std::string>& args, std::vector<std::string> env,
           const std::string& database = "ad.db") {
    env.push_back("KRB5_CONFIG=" + d.krb5_conf());
    env.push_back("SANDPIPER_DATABASE=" + d.folder() + "/" + database);
    return t::run_domain_cli(env, args);
}

// A credentials file of the run, readable by its owner alone.
std::string credentials_file(const SambaDomain& d, const std::string& name, const std::string& user,
                             const std::string& password) {
    const std::string path = d.folder() + "/" + name;
    std::ofstream{path} << "username = " << user << "\npassword = " << password << "\n";
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return path;
}

class AdImport : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        d_ = SambaDomain::get(error);
        if (d_ == nullptr) return;
        static const std::string prepared = prepare_directory(*d_);
        ASSERT_EQ(prepared, "");
        cache_ = "FILE:" + d_->folder() + "/ad-import.cc";
        ASSERT_TRUE(d_->kinit(t::kAlice, t::kAlicePassword, cache_));
    }
    // A fresh inventory named `name`.
    void fresh_inventory(const std::string& name) {
        std::filesystem::remove(d_->folder() + "/" + name);
        ASSERT_EQ(cli(*d_, {"init-db"}, {}, name).status, 0);
    }
    std::vector<std::string> ticket_env() const {
        return {"KRB5CCNAME=" + cache_, "SANDPIPER_CREDENTIALS=/nonexistent/credentials"};
    }
    SambaDomain* d_ = nullptr;
    std::string cache_;
};

// The enabled computers are added by their DNS names, each shown with its operating system,
// the disabled one left out; a second import finds them all there and adds nothing.
TEST_F(AdImport, AddsEnabledComputersByNameOnce) {
    SANDPIPER_DOMAIN_OR_FAIL(d);
    fresh_inventory("ad.db");
    // A PC already there by its address, as discover would have added it.
    ASSERT_EQ(cli(*d, {"hosts", "add", t::kPc2Address}, {}).status, 0);
    const CliRun first = cli(*d, {"hosts", "import", "--ad"}, ticket_env());
    ASSERT_EQ(first.status, 0) << first.output;
    for (const char* pc : {t::kPc1, t::kPc2, t::kPc3}) {
        EXPECT_TRUE(contains(
            first.output,
            std::string(pc) + std::string(30 - std::strlen(pc), ' ') + "  Windows 11 Pro\n"))
            << first.output;
    }
    EXPECT_FALSE(contains(first.output, "old1")) << first.output;
    EXPECT_TRUE(contains(first.output, "of DC=office,DC=test from dc1.office.test"))
        << first.output;
    EXPECT_TRUE(contains(first.output, "already in the inventory by address, not added again: " +
                                           std::string(t::kPc2) + " (" + t::kPc2Address + ")\n"))
        << first.output;
    // Two members and the domain controller.
    EXPECT_TRUE(contains(first.output, "added 3 hosts as pending")) << first.output;

    const CliRun listed = cli(*d, {"hosts", "list", "--format", "csv"}, {});
    ASSERT_EQ(listed.status, 0) << listed.output;
    for (const char* name : {t::kPc1, t::kPc3, "dc1.office.test"})
        EXPECT_TRUE(contains(listed.output, std::string(name) + ",pending")) << listed.output;
    EXPECT_FALSE(contains(listed.output, t::kPc2)) << listed.output;
    EXPECT_FALSE(contains(listed.output, "old1")) << listed.output;

    const CliRun again = cli(*d, {"hosts", "import", "--ad"}, ticket_env());
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_TRUE(contains(again.output, "added 0 hosts as pending")) << again.output;
    EXPECT_TRUE(contains(again.output, "already in the inventory, not added again: "))
        << again.output;
    EXPECT_EQ(cli(*d, {"hosts", "list", "--format", "csv"}, {}).output, listed.output);
}

// Tickets got from a keytab or a password live in this process's memory alone; the bind
// must be made with that very credential, for there is no cache for the SASL library to find.
TEST_F(AdImport, BindsWithATicketKeptInMemory) {
    SANDPIPER_DOMAIN_OR_FAIL(d);
    const std::string no_cache = "KRB5CCNAME=FILE:/nonexistent/cache";
    const std::string password_file =
        credentials_file(*d, "password-credentials", "alice@office.test", t::kAlicePassword);
    const struct {
        const char* source;
        std::vector<std::string> env;
        std::string principal;
    } cases[] = {
        {"keytab",
         {no_cache, "KRB5_CLIENT_KTNAME=" + d->keytab(),
          "SANDPIPER_CREDENTIALS=/nonexistent/credentials"},
         "svc@OFFICE.TEST"},
        {"password", {no_cache, "SANDPIPER_CREDENTIALS=" + password_file}, "alice@OFFICE.TEST"},
    };
    for (const auto& c : cases) {
        fresh_inventory("ad-memory.db");
        const CliRun r = cli(*d, {"hosts", "import", "--ad"}, c.env, "ad-memory.db");
        EXPECT_EQ(r.status, 0) << c.source << "\n" << r.output;
        EXPECT_TRUE(contains(r.output, "from dc1.office.test:389 as " + c.principal + "\n"))
            << c.source << "\n"
            << r.output;
        EXPECT_TRUE(contains(r.output, "added 4 hosts as pending")) << c.source << "\n" << r.output;
        EXPECT_FALSE(contains(r.output, t::kAlicePassword)) << c.source;
    }
}

// Each way the directory cannot be read is told in its own words, and nothing is added.
TEST_F(AdImport, FailuresInWords) {
    SANDPIPER_DOMAIN_OR_FAIL(d);
    fresh_inventory("ad-failures.db");
    const std::string ntlm_account =
        credentials_file(*d, "netbios-credentials", "OFFICE\\alice", t::kAlicePassword);
    const std::string no_cache = "KRB5CCNAME=FILE:/nonexistent/cache";
    struct Case {
        const char* what;
        std::vector<std::string> args, env;
        std::vector<std::string> words;
    } cases[] = {
        {"no ticket",
         {},
         {no_cache, "SANDPIPER_CREDENTIALS=/nonexistent/credentials"},
         {"reading the domain's computers needs a Kerberos ticket: run kinit"}},
        {"not a domain account",
         {},
         {no_cache, "SANDPIPER_CREDENTIALS=" + ntlm_account},
         {"OFFICE\\alice is not an account of a domain that Kerberos knows"}},
        {"a domain controller named by its address",
         {"--server", t::kDcAddress},
         ticket_env(),
         {"the domain controller 127.0.12.1 refused the Kerberos (SASL GSSAPI) bind of "
          "alice@OFFICE.TEST: ",
          "; Kerberos needs the domain controller's name, not its address"}},
        {"no domain controller there",
         {"--server", "dc9.office.test"},
         ticket_env(),
         {"no domain controller answered on LDAP: dc9.office.test"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"hosts", "import", "--ad"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun r = cli(*d, args, c.env, "ad-failures.db");
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.output;
        for (const std::string& words : c.words)
            EXPECT_TRUE(contains(r.output, words)) << c.what << "\n" << r.output;
        EXPECT_TRUE(contains(r.output, "nothing was imported")) << c.what << "\n" << r.output;
        EXPECT_FALSE(contains(r.output, t::kAlicePassword)) << c.what;
    }
    const CliRun listed = cli(*d, {"hosts", "list", "--format", "csv"}, {}, "ad-failures.db");
    EXPECT_EQ(listed.status, 0) << listed.output;
    EXPECT_FALSE(contains(listed.output, ",pending")) << listed.output;
}

// A domain controller that takes the connection and never answers the bind ends the import
// after the network wait, not never.
TEST_F(AdImport, SilentServerEndsAfterTheWait) {
    SANDPIPER_DOMAIN_OR_FAIL(d);
    fresh_inventory("ad-silent.db");
    // The kernel completes the handshakes of a listening socket that never accepts.
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(3899);
    ASSERT_EQ(::inet_pton(AF_INET, t::kDcAddress, &at.sin_addr), 1);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(silent, 4), 0);
    const auto start = std::chrono::steady_clock::now();
    const CliRun r = cli(*d, {"hosts", "import", "--ad", "--server", "dc1.office.test:3899"},
                         ticket_env(), "ad-silent.db");
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(silent);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(contains(r.output, "nothing was imported")) << r.output;
    EXPECT_LT(seconds, 20.0) << r.output;
    EXPECT_TRUE(contains(r.output, "no domain controller answered on LDAP: dc1.office.test:3899"))
        << r.output;
}

// A domain larger than one page is read whole, page after page.
TEST_F(AdImport, ReadsEveryPage) {
    SANDPIPER_DOMAIN_OR_FAIL(d);
    smb::TicketSource source;
    source.kind = smb::TicketSource::Kind::Keytab;
    source.keytab = d->keytab();
    smb::KerberosFailure failure = smb::KerberosFailure::None;
    std::string reason;
    const auto ticket = smb::KerberosTicket::acquire(source, failure, reason);
    ASSERT_NE(ticket, nullptr) << reason;
    ldap::DirectoryQuery query;
    query.dns_domain = "office.test";
    query.page_size = 1;
    const ldap::DirectoryResult read = ldap::read_domain_computers(*ticket, query);
    ASSERT_EQ(read.failure, ldap::DirectoryFailure::None) << read.words;
    std::set<std::string> names;
    for (const auto& c : read.computers) names.insert(c.dns_host_name);
    EXPECT_EQ(names, (std::set<std::string>{"dc1.office.test", t::kPc1, t::kPc2, t::kPc3}));
    EXPECT_GE(read.pages, 4);
}

}  // namespace
}  // namespace sandpiper
