// A 64-bit Windows 11 PC of today, surveyed and stored: its x64 memory list with a range
// above 4 GiB, its maker and model from the BIOS key, and its 32-bit and per-user programs.

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/e2e/Expectations.h"
#include "tests/e2e/OfficeTest.h"
#include "tests/e2e/network/Process.h"

namespace sandpiper::e2e {
namespace {

class Windows11 : public OfficeTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(OfficeTest::SetUp());
        std::string error;
        db_ = new_inventory("windows11", error);
        ASSERT_NE(db_, nullptr) << error;
        ASSERT_TRUE(db_->exec("INSERT INTO System_Information (IP_address, update_flag) VALUES ('" +
                                  pc("H").address + "', 0);",
                              error))
            << error;
    }

    Finished cli(const std::vector<std::string>& args,
                 std::map<std::string, std::string> extra = {}) {
        auto env = cli_env(*network_, db_->path());
        env.merge(extra);
        std::vector<std::string> command = {SANDPIPER_CLI};
        command.insert(command.end(), args.begin(), args.end());
        return run(command, env, std::chrono::seconds(180));
    }

    std::unique_ptr<Inventory> db_;
};

TEST_F(Windows11, SurveyShowsTheWholeMemoryTheBiosMakerAndEveryProgramList) {
    const Pc& h = pc("H");
    const Finished f = cli({"survey", h.address});
    EXPECT_EQ(f.status, 0) << f.err;
    const auto got = lines(f.out);
    const auto want = lines(expected_summary(*network_, h));
    // The facts a 32-bit reading of this PC gets wrong, spelt out.
    ASSERT_GE(got.size(), 5u);
    EXPECT_EQ(got[1], "メーカー : Dell Inc.");
    EXPECT_EQ(got[2], "モデル : OptiPlex 7090");
    EXPECT_EQ(got[4], "メモリ : " + expected_memory(h));
    EXPECT_EQ(expected_memory(h), "19922");  // 632 KiB, 3 GiB less 1 MiB, and 16 GiB
    for (std::size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
        ASSERT_EQ(i < got.size() ? got[i] : "<missing>", i < want.size() ? want[i] : "<none>")
            << "line " << i + 1;
    }
    const auto acrobat = std::find_if(got.begin(), got.end(), [](const std::string& line) {
        return line.find("Adobe Acrobat 7.0") != std::string::npos;
    });
    ASSERT_NE(acrobat, got.end());
    EXPECT_TRUE(acrobat->ends_with(" 1016-1044-2290-64646")) << *acrobat;
}

TEST_F(Windows11, NativeSettingListsTheNativeTreeAlone) {
    const Pc& h = pc("H");
    Pc native = h;
    native.wow_programs.clear();
    native.user_hives.clear();
    const Finished f = cli({"survey", h.address}, {{"SANDPIPER_UNINSTALL_VIEWS", "native"}});
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(f.out, expected_summary(*network_, native));
}

TEST_F(Windows11, BatchStoresTheBiosMakerAndTheRowsOfEveryList) {
    const Pc& h = pc("H");
    const Finished f = cli({"batch"});
    ASSERT_EQ(f.status, 0) << f.err;
    const auto hosts = host_rows(*db_);
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0], expected_host_row(*network_, h));
    const auto stored = program_rows(*db_);
    const auto want = expected_program_rows(h);
    Pc native = h;
    native.wow_programs.clear();
    native.user_hives.clear();
    ASSERT_GT(want.size(), expected_program_rows(native).size());
    ASSERT_EQ(stored.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(stored[i], want[i]) << "Application_Table row " << i + 1;
}

}  // namespace
}  // namespace sandpiper::e2e
