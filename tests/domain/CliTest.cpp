#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/domain/DomainCli.h"
#include "tests/support/domain/SambaDomain.h"
#include "tests/support/samba/SambaServer.h"

namespace sandpiper {
namespace {

using sandpiper::test::SambaDomain;
namespace t = sandpiper::test;

using t::CliRun;
using t::contains;

// sandpiper-cli with the operator's ticket in `cache`, no credentials file unless `credentials`
// names one, and an inventory database of the run; with `hosts`, in a mount namespace where
// that file is the hosts file; with `clock_shift` (as faketime -f takes it), on a clock that
// far from the domain's.
struct CliPlace {
    std::string hosts;
    std::string clock_shift;
};
CliRun cli(const SambaDomain& d, const std::vector<std::string>& args, const std::string& cache,
           const std::string& credentials = "/nonexistent/credentials",
           const std::string& logon = "auto", const CliPlace& place = {}) {
    std::vector<std::string> env{"KRB5_CONFIG=" + d.krb5_conf(), "KRB5CCNAME=" + cache,
                                 "SANDPIPER_CREDENTIALS=" + credentials,
                                 "SANDPIPER_DATABASE=" + d.folder() + "/inventory.db",
                                 "SANDPIPER_LOGON=" + logon};
    std::vector<std::string> outside, inside;
    if (!place.hosts.empty())
        outside = {"unshare",  "-m", "sh", "-c", "mount --bind \"$0\" /etc/hosts && exec \"$@\"",
                   place.hosts};
    if (!place.clock_shift.empty()) {
        // faketime's library is preloaded ahead of the sanitizer's runtime, which the
        // sanitizer build would otherwise refuse.
        const char* asan = std::getenv("ASAN_OPTIONS");
        env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                      "verify_asan_link_order=0");
        inside = {"faketime", "-f", place.clock_shift};
    }
    return t::run_domain_cli(env, args, outside, inside);
}

class DomainCli : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        d_ = SambaDomain::get(error);
        if (d_ == nullptr) return;
        static bool made = false;
        if (!made) {
            made = cli(*d_, {"init-db"}, "FILE:/nonexistent").status == 0;
            const std::string sql =
                "INSERT INTO System_Information (IP_address, update_flag) VALUES "
                "('127.0.12.2', 0), ('127.0.12.3', 0), ('127.0.12.4', 0);";
            made = made && t::run_program({"sqlite3", d_->folder() + "/inventory.db", sql}) == 0;
        }
        ASSERT_TRUE(made);
        cache_ = "FILE:" + d_->folder() + "/cli.cc";
        ASSERT_TRUE(d_->kinit(t::kAlice, t::kAlicePassword, cache_));
    }
    SambaDomain* d_ = nullptr;
    std::string cache_;
};

// A domain that blocks NTLM is surveyed by the PC's name with the operator's ticket and no
// password anywhere; NTLM alone is refused there in words that say what is needed.
TEST_F(DomainCli, SurveyByNameWithTicketWhereNtlmIsBlocked) {
    SANDPIPER_DOMAIN_OR_FAIL(d);
    std::string error;
    ASSERT_TRUE(d->restart_dc({"ntlm auth = disabled"}, error)) << error;
    const CliRun ok = cli(*d, {"survey", "pc1"}, cache_);
    EXPECT_EQ(ok.status, 0) << ok.output;
    EXPECT_TRUE(contains(ok.output, "IPアドレス : pc1")) << ok.output;
    EXPECT_TRUE(contains(ok.output, "パソコン利用者 : alice")) << ok.output;
    EXPECT_TRUE(contains(ok.output, "for cifs/pc1.office.test@OFFICE.TEST")) << ok.output;

    const std::string file = d->folder() + "/ntlm-credentials";
    const std::string write_file =
        "umask 077 && printf 'username = OFFICE\\\\alice\\npassword = %s\\n' \"$0\" > \"$1\"";
    ASSERT_EQ(t::run_program({"sh", "-c", write_file, t::kAlicePassword, file}), 0);
    const CliRun refused = cli(*d, {"survey", "pc1"}, cache_, file, "ntlm");
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(contains(refused.output,
                         "logon refused for OFFICE\\alice (STATUS_NTLM_BLOCKED): NTLM is blocked "
                         "on this PC or its domain: a Kerberos logon is needed"))
        << refused.output;
    // The window's fixed message, then a box of its own with the cause.
    EXPECT_TRUE(contains(
        refused.output, "\nNTLM is blocked on this PC or its domain: a Kerberos logon is needed\n"))
        << refused.output;
    EXPECT_FALSE(contains(refused.output, t::kAlicePassword));
    ASSERT_TRUE(d->restart_dc({}, error)) << error;
}

// A clock two hours off the domain's, ahead or behind, is told as such, with the account and
// the service it could not get a ticket for: the domain controller refuses the request for
// the service's ticket, or the one already held starts later than this machine's now.
TEST_F(DomainCli, ClockSkewIsToldWithAccountAndService) {
    SANDPIPER_DOMAIN_OR_FAIL(d);
    const struct {
        const char* shift;
        bool service_ticket_held;
    } cases[] = {{"+2h", false}, {"-2h", false}, {"-2h", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.shift) + (c.service_ticket_held ? " held" : ""));
        const std::string cache = "FILE:" + d->folder() + "/skew.cc";
        ASSERT_TRUE(d->kinit(t::kAlice, t::kAlicePassword, cache));
        if (c.service_ticket_held) {
            ASSERT_EQ(cli(*d, {"survey", "pc1"}, cache).status, 0);
        }
        const std::string shift = c.shift;
        const CliRun r = cli(*d, {"survey", "pc1"}, cache, "/nonexistent/credentials", "auto",
                             {.hosts = {}, .clock_shift = shift});
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(contains(r.output,
                             "this machine's clock differs too much from the domain controller's "
                             "for alice@OFFICE.TEST to get cifs/pc1.office.test@OFFICE.TEST"))
            << r.output;
    }
}

// The batch surveys several members at once with one ticket, the member that takes Kerberos
// alone among them, each found by the name its address resolves back to, and stores them all.
TEST_F(DomainCli, BatchWithJobsOverMembers) {
    SANDPIPER_DOMAIN_OR_FAIL(d);
    const CliRun r = cli(*d, {"batch", "--jobs", "3"}, cache_);
    EXPECT_EQ(r.status, 0) << r.output;
    for (const char* name :
         {"cifs/pc1.office.test", "cifs/pc2.office.test", "cifs/pc3.office.test"})
        EXPECT_TRUE(contains(r.output, name)) << r.output;
    std::string stored;
    ASSERT_EQ(t::run_program({"sqlite3", d->folder() + "/inventory.db",
                              "SELECT COUNT(*) FROM System_Information WHERE update_flag <> 0;"},
                             {}, &stored),
              0);
    EXPECT_EQ(stored, "3\n");
}

// A batch row whose address has no reverse name is logged on to with Kerberos by the host
// name the inventory keeps for it, once that name resolves to the row's address; a kept name
// that resolves elsewhere is refused as the host's name, and a kept text that is no host name
// is not taken for one.
TEST_F(DomainCli, BatchTakesTheStoredHostNameThatResolvesBack) {
    SANDPIPER_DOMAIN_OR_FAIL(d);
    // pc1 in the domain's DNS, which keeps no reverse names; the batch runs with a hosts file
    // that names no member, so that only DNS knows pc1 and nothing knows pc2 or pc3.
    t::run_program({"samba-tool", "dns", "add", t::kDcAddress, "office.test", "pc1", "A",
                    t::kPc1Address, "-s", "/dev/null", "-U",
                    std::string(t::kAlice) + "%" + t::kAlicePassword});
    const std::string hosts = d->folder() + "/hosts-without-members";
    ASSERT_EQ(t::run_program({"sh", "-c", "grep -v -e pc1 -e pc2 -e pc3 \"$0\" > \"$1\"",
                              "/etc/hosts", hosts}),
              0);
    const std::string db = d->folder() + "/host-names.db";
    ASSERT_EQ(cli(*d, {"init-db", "--database", db}, cache_).status, 0);
    const std::string rows =
        "INSERT INTO System_Information (IP_address, update_flag, Host_Name) VALUES "
        "('127.0.12.2', 0, 'PC1'), ('127.0.12.3', 0, 'stray'), ('127.0.12.4', 0, "
        "'pc3@OTHER.TEST');";
    ASSERT_EQ(t::run_program({"sqlite3", db, rows}), 0);

    const CliRun r = cli(*d, {"batch", "--database", db}, cache_, "/nonexistent/credentials",
                         "auto", {.hosts = hosts, .clock_shift = {}});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(contains(r.output,
                         "Kerberos logon to 127.0.12.2 as alice@OFFICE.TEST for "
                         "cifs/pc1.office.test@OFFICE.TEST"))
        << r.output;
    EXPECT_TRUE(
        contains(r.output, "the name stray.office.test does not resolve back to 127.0.12.3"))
        << r.output;
    EXPECT_TRUE(contains(r.output, "no name for 127.0.12.4 is known")) << r.output;
    std::string stored;
    ASSERT_EQ(t::run_program({"sqlite3", db,
                              "SELECT IP_address, update_flag <> 0 FROM System_Information "
                              "ORDER BY IP_address;"},
                             {}, &stored),
              0);
    EXPECT_EQ(stored, "127.0.12.2|1\n127.0.12.3|0\n127.0.12.4|0\n");
}

TEST_F(DomainCli, ARowThatHoldsANameIsReachedByThatName) {
    SANDPIPER_DOMAIN_OR_FAIL(d);
    // A name of pc2's that is neither its NetBIOS name nor in any hosts file: only the
    // domain's DNS knows it, and the domain knows it as a service name of pc2's account.
    const std::string admin = std::string(t::kAlice) + "%" + t::kAlicePassword;
    t::run_program({"samba-tool", "dns", "add", t::kDcAddress, "office.test", "inventory-pc2", "A",
                    t::kPc2Address, "-s", "/dev/null", "-U", admin});
    t::run_program({"samba-tool", "spn", "add", "cifs/inventory-pc2.office.test", "PC2$", "-H",
                    std::string("ldap://") + t::kDcAddress, "-U", admin});
    const std::string hosts = d->folder() + "/hosts-without-pc2";
    ASSERT_EQ(t::run_program({"sh", "-c", "grep -v -e pc2 \"$0\" > \"$1\"", "/etc/hosts", hosts}),
              0);
    const std::string db = d->folder() + "/name-row.db";
    ASSERT_EQ(cli(*d, {"init-db", "--database", db}, cache_).status, 0);
    ASSERT_EQ(t::run_program({"sqlite3", db,
                              "INSERT INTO System_Information (IP_address, update_flag) VALUES "
                              "('inventory-pc2.office.test', 0);"}),
              0);

    const CliRun r = cli(*d, {"batch", "--database", db}, cache_, "/nonexistent/credentials",
                         "auto", {.hosts = hosts, .clock_shift = {}});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "for cifs/inventory-pc2.office.test@OFFICE.TEST")) << r.output;
}

}  // namespace
}  // namespace sandpiper
