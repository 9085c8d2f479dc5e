// `sandpiper-cli survey ADDRESS` against every PC of the office network.

#include <gtest/gtest.h>

#include "tests/e2e/Expectations.h"
#include "tests/e2e/network/Process.h"

namespace sandpiper::e2e {
namespace {

class Survey : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string error;
        network_ = OfficeNetwork::get(error);
        if (!network_) {
            setup_error_ = error;
            return;
        }
        database_ = network_->folder() + "/survey.db";
        if (!Inventory::create(database_, network_->credentials_file(), error) ||
            !fill_office_inventory(Inventory(database_), error)) {
            setup_error_ = error;
            network_ = nullptr;
        }
    }

    void SetUp() override { ASSERT_NE(network_, nullptr) << setup_error_; }

    Finished survey(const std::string& address) {
        return run({SANDPIPER_CLI, "survey", address}, cli_env(*network_, database_));
    }

    static OfficeNetwork* network_;
    static std::string database_;
    static std::string setup_error_;
};

OfficeNetwork* Survey::network_ = nullptr;
std::string Survey::database_;
std::string Survey::setup_error_;

TEST_F(Survey, EveryAnsweringPcShowsItsFactsAndProgramsInEnumerationOrder) {
    for (const char* label : {"A", "B", "C"}) {
        const Pc& p = pc(label);
        const Finished f = survey(p.address);
        EXPECT_EQ(f.status, 0) << label << ": " << f.err;
        EXPECT_EQ(f.err, "") << label;
        // Line by line, so that a difference names its line.
        const auto got = lines(f.out);
        const auto want = lines(expected_summary(*network_, p));
        for (std::size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
            ASSERT_EQ(i < got.size() ? got[i] : "<missing>", i < want.size() ? want[i] : "<none>")
                << "PC " << label << ", line " << i + 1;
        }
        EXPECT_EQ(f.out, expected_summary(*network_, p)) << label;
    }
}

TEST_F(Survey, EachFailingPcGivesItsOwnMessage) {
    struct Case {
        const char* label;
        const char* message;
        const char* reason;  // the start of the line that says why
    };
    const Case cases[] = {
        {"G", kNotReachable, "no answer on TCP port 139 (off or unreachable)"},
        {"F", kNotWindows, "no NetBIOS adapter address (not a Windows PC)"},
        {"E", kNoAccess, "logon refused for "},                // the registry refuses the operator
        {"D", kNoAccess, "the Uninstall key cannot be read"},  // not a single entry in it
    };
    ASSERT_TRUE(network_->nmbd_answered()) << "nmbd never answered a node-status query";
    for (const Case& c : cases) {
        const Pc& p = pc(c.label);
        const Finished f = survey(p.address);
        EXPECT_EQ(f.status, 1) << c.label;
        const std::vector<std::string> err = lines(f.err);
        ASSERT_EQ(err.size(), 2u) << f.err;
        EXPECT_TRUE(err[0].starts_with(p.address + ": " + c.reason)) << err[0];
        EXPECT_EQ(err[1], c.message) << c.label;
        EXPECT_EQ(f.out, blank_summary(p.address)) << c.label;
    }
}

}  // namespace
}  // namespace sandpiper::e2e
