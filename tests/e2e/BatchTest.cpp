// `sandpiper-cli batch` and `flag-reset` over the office network and its inventory database.

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "tests/e2e/Expectations.h"
#include "tests/e2e/network/Process.h"

namespace sandpiper::e2e {
namespace {

Row untouched_row(const Pc& p) {
    return {p.address,    "0",          std::nullopt, std::nullopt, "earlier maker", std::nullopt,
            std::nullopt, std::nullopt, std::nullopt, std::nullopt, "earlier user",  std::nullopt};
}

bool answers(const Pc& p) {
    return p.role == Role::Windows || p.role == Role::EmptyUninstall;
}

class Batch : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        network_ = OfficeNetwork::get(error);
        ASSERT_NE(network_, nullptr) << error;
        const std::string path = network_->folder() + "/batch-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                                 ".db";
        ASSERT_TRUE(Inventory::create(path, network_->credentials_file(), error)) << error;
        db_ = std::make_unique<Inventory>(path);
        ASSERT_TRUE(fill_office_inventory(*db_, error)) << error;
    }

    std::map<std::string, std::string> env() const { return cli_env(*network_, db_->path()); }

    Finished cli(const std::string& command) {
        return run({SANDPIPER_CLI, command}, env(), std::chrono::seconds(180));
    }

    // What one whole batch over pending rows stores.
    std::vector<Row> surveyed_hosts() const {
        std::vector<Row> rows;
        for (const std::string& label : batch_order()) {
            const Pc& p = pc(label);
            rows.push_back(answers(p) ? expected_host_row(*network_, p) : untouched_row(p));
        }
        return rows;
    }
    std::vector<Row> listed_programs() const {
        std::vector<Row> rows;
        for (const std::string& label : batch_order()) {
            if (!answers(pc(label))) continue;
            for (Row& r : expected_program_rows(pc(label))) rows.push_back(std::move(r));
        }
        return rows;
    }

    void expect_hosts(const std::vector<Row>& want) const {
        const auto got = host_rows(*db_);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i)
            EXPECT_EQ(got[i], want[i]) << "System_Information row " << i + 1;
    }
    void expect_programs(const std::vector<Row>& want) const {
        const auto got = program_rows(*db_);
        EXPECT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i)
            ASSERT_EQ(got[i], want[i]) << "Application_Table row " << i + 1;
    }

    OfficeNetwork* network_ = nullptr;
    std::unique_ptr<Inventory> db_;
};

TEST_F(Batch, SurveysTheAnsweringPcsOnceACycleAndRebuildsAfterAFlagReset) {
    {
        SCOPED_TRACE("first batch");
        const Finished f = cli("batch");
        ASSERT_EQ(f.status, 0) << f.err;
        std::vector<std::string> progress;
        for (int done = 0; done <= 8; ++done) progress.push_back(std::to_string(done) + " / 8");
        progress.push_back(kBatchDone);
        EXPECT_EQ(lines(f.err), progress);
        expect_hosts(surveyed_hosts());
        expect_programs(listed_programs());
    }
    {
        SCOPED_TRACE("second batch: only the three failing rows are still pending");
        const Finished f = cli("batch");
        ASSERT_EQ(f.status, 0) << f.err;
        EXPECT_EQ(lines(f.err),
                  (std::vector<std::string>{"0 / 3", "1 / 3", "2 / 3", "3 / 3", kBatchDone}));
        expect_hosts(surveyed_hosts());
        expect_programs(listed_programs());
    }
    {
        SCOPED_TRACE("flag reset");
        const Finished f = cli("flag-reset");
        ASSERT_EQ(f.status, 0) << f.err;
        EXPECT_EQ(f.err, "");
        EXPECT_TRUE(program_rows(*db_).empty());
        auto pending = surveyed_hosts();
        for (Row& r : pending) r[1] = "0";
        expect_hosts(pending);
    }
    {
        SCOPED_TRACE("third batch");
        const Finished f = cli("batch");
        ASSERT_EQ(f.status, 0) << f.err;
        EXPECT_EQ(lines(f.err).back(), kBatchDone);
        expect_hosts(surveyed_hosts());
        expect_programs(listed_programs());
    }
    EXPECT_EQ(db_->integrity(), "ok");
}

// Every stored row is whole after a kill: the host rows are either untouched or complete,
// and the program rows stored so far are the first ones of the listing, each complete.
TEST_F(Batch, KilledInTheMiddleOfAPcLeavesStoredRowsWholeAndThatPcPending) {
    {
        SCOPED_TRACE("killed while B, the third row, waits for its port test");
        Process batch({SANDPIPER_CLI, "batch"}, env());
        ASSERT_TRUE(batch.wait_for_err("2 / 8\n", std::chrono::seconds(120))) << batch.err_so_far();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        batch.kill_now();
        EXPECT_EQ(db_->integrity(), "ok");
        auto hosts = surveyed_hosts();
        for (std::size_t i = 2; i < hosts.size(); ++i)
            hosts[i] = untouched_row(pc(batch_order()[i]));
        expect_hosts(hosts);
        expect_programs(expected_program_rows(pc("A")));
    }
    {
        SCOPED_TRACE("the next batch carries on from the pending rows");
        const Finished f = cli("batch");
        ASSERT_EQ(f.status, 0) << f.err;
        expect_hosts(surveyed_hosts());
        expect_programs(listed_programs());
    }
}

TEST_F(Batch, KilledWhileStoringProgramsLeavesEveryStoredRowWhole) {
    Process batch({SANDPIPER_CLI, "batch"}, env());
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (program_rows(*db_).size() < 40 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    batch.kill_now();
    EXPECT_EQ(db_->integrity(), "ok");

    // A's row is stored before its programs are listed, so it is already surveyed.
    auto hosts = surveyed_hosts();
    for (std::size_t i = 1; i < hosts.size(); ++i) hosts[i] = untouched_row(pc(batch_order()[i]));
    expect_hosts(hosts);
    const auto stored = program_rows(*db_);
    const auto listing = expected_program_rows(pc("A"));
    ASSERT_GE(stored.size(), 40u);
    ASSERT_LT(stored.size(), listing.size()) << "the kill came after the listing ended";
    for (std::size_t i = 0; i < stored.size(); ++i)
        ASSERT_EQ(stored[i], listing[i]) << "Application_Table row " << i + 1;
}

}  // namespace
}  // namespace sandpiper::e2e
