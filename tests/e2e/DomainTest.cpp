// The office's Windows domain, on the same network as its PCs: a member that takes Kerberos
// alone, surveyed by name through sandpiper-cli with the operator's ticket and no password
// file, by itself and in the batch.

#include <gtest/gtest.h>

#include "tests/e2e/Expectations.h"
#include "tests/e2e/OfficeTest.h"
#include "tests/e2e/network/Process.h"
#include "tests/support/domain/SambaDomain.h"

namespace sandpiper::e2e {
namespace {

namespace t = sandpiper::test;

// The domain is brought up by the first case that needs it and stopped once, at the end.
class DomainEnvironment final : public ::testing::Environment {
  public:
    void TearDown() override { t::SambaDomain::shut_down(); }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new DomainEnvironment);

class Domain : public OfficeTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(OfficeTest::SetUp());
        std::string error;
        domain_ = t::SambaDomain::get(error);
        ASSERT_NE(domain_, nullptr) << error;
        // The operator signs in as on a domain's PC: kinit, into a cache of their own.
        cache_ = "FILE:" + network_->folder() + "/operator-" + test_name() + ".cc";
        ASSERT_TRUE(domain_->kinit(t::kAlice, t::kAlicePassword, cache_));
        db_ = new_inventory("domain", error);
        ASSERT_NE(db_, nullptr) << error;
    }

    Finished cli(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{SANDPIPER_CLI};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv,
                   {{"SANDPIPER_DATABASE", db_->path()},
                    {"SANDPIPER_CREDENTIALS", network_->folder() + "/no-credentials-file"},
                    {"KRB5_CONFIG", domain_->krb5_conf()},
                    {"KRB5CCNAME", cache_},
                    {"QT_QPA_PLATFORM", "offscreen"}},
                   std::chrono::seconds(120));
    }

    static bool has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

    t::SambaDomain* domain_ = nullptr;
    std::string cache_;
    std::unique_ptr<Inventory> db_;
};

TEST_F(Domain, KerberosOnlyMemberIsSurveyedByNameWithTheOperatorsTicket) {
    const Finished f = cli({"survey", "pc2"});
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_TRUE(has(f.err, "pc2 is " + std::string(t::kPc2Address))) << f.err;
    EXPECT_TRUE(has(f.err, "Kerberos logon to " + std::string(t::kPc2Address) +
                               " as alice@OFFICE.TEST for cifs/pc2.office.test@OFFICE.TEST"))
        << f.err;
    EXPECT_TRUE(has(f.out, "IPアドレス : pc2")) << f.out;
    EXPECT_TRUE(has(f.out, "パソコン利用者 : alice")) << f.out;
    EXPECT_TRUE(has(f.out, "\n1  Domain Tool 1.0 ")) << f.out;
}

// The batch finds each member's name from its address and stores what it read there.
TEST_F(Domain, BatchStoresTheMembersWithTheOperatorsTicket) {
    std::string error;
    ASSERT_TRUE(db_->exec("INSERT INTO System_Information (IP_address, update_flag) VALUES ('" +
                              std::string(t::kPc1Address) + "', 0), ('" + t::kPc2Address + "', 0);",
                          error))
        << error;
    const Finished f = cli({"batch", "--jobs", "2"});
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_TRUE(has(f.err, "for cifs/pc1.office.test@OFFICE.TEST")) << f.err;
    EXPECT_TRUE(has(f.err, "for cifs/pc2.office.test@OFFICE.TEST")) << f.err;
    const auto hosts = db_->rows(
        "SELECT IP_address, update_flag, current_user FROM System_Information ORDER BY rowid");
    ASSERT_EQ(hosts.size(), 2u);
    for (const Row& row : hosts) {
        ASSERT_EQ(row.size(), 3u);
        EXPECT_EQ(row[1], Cell("1")) << *row[0];
        EXPECT_EQ(row[2], Cell("alice")) << *row[0];
    }
    const auto programs = db_->rows(
        "SELECT IP_Address, Program_Name, Version FROM Application_Table ORDER BY IP_Address");
    const std::vector<Row> want = {{Cell(t::kPc1Address), Cell("Domain Tool"), Cell("1.0")},
                                   {Cell(t::kPc2Address), Cell("Domain Tool"), Cell("1.0")}};
    EXPECT_EQ(programs, want);
}

}  // namespace
}  // namespace sandpiper::e2e
