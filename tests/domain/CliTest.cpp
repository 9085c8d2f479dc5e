#include <gtest/gtest.h>
#include <unistd.h>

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
// names one, and an inventory database of the run.
CliRun cli(const SambaDomain& d, const std::vector<std::string>& args, const std::string& cache,
           const std::string& credentials = "/nonexistent/credentials",
           const std::string& logon = "auto") {
    return t::run_domain_cli(
        {"KRB5_CONFIG=" + d.krb5_conf(), "KRB5CCNAME=" + cache,
         "SANDPIPER_CREDENTIALS=" + credentials,
         "SANDPIPER_DATABASE=" + d.folder() + "/inventory.db", "SANDPIPER_LOGON=" + logon},
        args);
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
                "('127.0.8.2', 0), ('127.0.8.3', 0), ('127.0.8.4', 0);";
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

}  // namespace
}  // namespace sandpiper
