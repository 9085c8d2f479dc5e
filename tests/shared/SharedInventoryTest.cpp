// Several `sandpiper-cli batch` scanners sharing one PostgreSQL inventory over the office
// network.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

#include "tests/e2e/Expectations.h"
#include "tests/e2e/OfficeTest.h"
#include "tests/e2e/network/Process.h"
#include "tests/shared/SharedInventory.h"
#include "tests/support/postgres/PostgresServer.h"

namespace sandpiper::e2e {
namespace {

using testing::shared_postgres;

constexpr std::size_t kRows = 300;

class SharedBatch : public OfficeTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(OfficeTest::SetUp());
        ASSERT_TRUE(shared_postgres().ok()) << shared_postgres().error();
        const std::string name = "shared_" + test_name();
        shared_postgres().create_database(name);
        db_ = std::make_unique<SharedInventory>(name);
        const Finished made = run({SANDPIPER_CLI, "init-db"}, env());
        ASSERT_EQ(made.status, 0) << made.err;
    }

    std::map<std::string, std::string> env(const std::string& name = "") const {
        auto e = cli_env(*network_, db_->uri());
        if (!name.empty()) e["PGAPPNAME"] = name;  // tells the scanners' sessions apart
        return e;
    }

    // Scanners "scanner1", "scanner2"... started together.
    std::vector<std::unique_ptr<Process>> start_scanners(int count) const {
        std::vector<std::unique_ptr<Process>> scanners;
        for (int i = 1; i <= count; ++i) {
            scanners.push_back(
                std::make_unique<Process>(std::vector<std::string>{SANDPIPER_CLI, "batch"},
                                          env("scanner" + std::to_string(i))));
        }
        return scanners;
    }

    // The server's process id and transaction start of the named scanner's session once it
    // holds a claim (inside a transaction, probing a host); empty when it never did.
    Row wait_for_claim(const std::string& name) const {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < give_up) {
            const auto found = db_->rows(
                "SELECT a.pid::text, a.xact_start::text FROM pg_stat_activity a JOIN pg_locks l "
                "ON l.pid = a.pid WHERE a.application_name = '" +
                name +
                "' AND a.state = 'idle in transaction' AND l.locktype = 'transactionid' LIMIT 1");
            if (!found.empty()) return found[0];
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return {};
    }

    void fill(const std::vector<std::string>& labels) {
        db_->fill(labels);
        labels_ = labels;
    }

    // Every row that answers is stored whole, the others untouched; and Application_Table
    // holds each answering row's listing exactly once. The scanners store side by side, so
    // the rows of two hosts may alternate; they are compared PC by PC, in sorted order.
    void expect_each_row_surveyed_once() const {
        const auto hosts = db_->hosts();
        ASSERT_EQ(hosts.size(), labels_.size());
        std::map<std::string, std::vector<Row>> wanted;  // label: its listings
        for (std::size_t i = 0; i < labels_.size(); ++i) {
            const Pc& p = pc(labels_[i]);
            const Row want = answers(p) ? expected_host_row(*network_, p) : untouched_row(p);
            EXPECT_EQ(hosts[i], want) << "System_Information row " << i + 1;
            if (!answers(p)) continue;
            for (Row& r : expected_program_rows(p)) wanted[p.label].push_back(std::move(r));
        }
        std::map<std::string, std::vector<Row>> stored;
        for (const Row& r : db_->programs()) {
            const Pc* p = pc_at(r[0].value_or(""));
            ASSERT_NE(p, nullptr) << "a program row of no PC: " << r[0].value_or("<Null>");
            stored[p->label].push_back(r);
        }
        for (auto* rows : {&wanted, &stored}) {
            std::erase_if(*rows, [](const auto& entry) { return entry.second.empty(); });
            for (auto& [label, list] : *rows) std::sort(list.begin(), list.end());
        }
        ASSERT_EQ(stored.size(), wanted.size());
        for (const auto& [label, list] : wanted) {
            SCOPED_TRACE(label);
            ASSERT_EQ(stored[label].size(), list.size());
            EXPECT_TRUE(stored[label] == list);
        }
    }

    static const Pc* pc_at(const std::string& address) {
        for (const Pc& p : office()) {
            if (p.address == address) return &p;
        }
        return nullptr;
    }

    std::unique_ptr<SharedInventory> db_;
    std::vector<std::string> labels_;
};

TEST_F(SharedBatch, ThreeScannersSurveyEveryRowOnce) {
    fill(repeated_order(kRows));
    auto scanners = start_scanners(3);
    for (auto& scanner : scanners) {
        const Finished f = scanner->wait(std::chrono::seconds(500));
        // Every scanner meets the PC that refuses the account, which none can store.
        EXPECT_EQ(f.status, 1) << f.err;
        EXPECT_EQ(lines(f.err).back(), kBatchDone);
    }
    expect_each_row_surveyed_once();
}

TEST_F(SharedBatch, AScannerKilledInTheMiddleOfAHostLeavesItToTheOthers) {
    fill(repeated_order(48));
    auto scanners = start_scanners(3);
    const Row claim = wait_for_claim("scanner1");
    ASSERT_FALSE(claim.empty()) << "scanner1 never held a claim";
    scanners[0]->kill_now();
    for (std::size_t i = 1; i < scanners.size(); ++i) {
        const Finished f = scanners[i]->wait(std::chrono::seconds(300));
        EXPECT_EQ(f.status, 1) << f.err;
    }
    expect_each_row_surveyed_once();
}

TEST_F(SharedBatch, AFlagResetWaitsForTheHostsInFlightAndLeavesEveryHostWhole) {
    fill(repeated_order(48));
    auto scanners = start_scanners(3);
    const Row claim = wait_for_claim("scanner2");
    ASSERT_FALSE(claim.empty()) << "scanner2 never held a claim";
    const Finished reset = run({SANDPIPER_CLI, "flag-reset"}, env(), std::chrono::seconds(120));
    EXPECT_EQ(reset.status, 0) << reset.err;
    // The transaction that held the claim had ended before the reset could lock the hosts.
    const auto same = db_->rows("SELECT count(*) FROM pg_stat_activity WHERE pid = " + *claim[0] +
                                " AND xact_start = '" + *claim[1] + "'::timestamptz");
    ASSERT_EQ(same.size(), 1u);
    EXPECT_EQ(same[0][0], "0");
    for (auto& scanner : scanners) {
        const Finished f = scanner->wait(std::chrono::seconds(300));
        EXPECT_EQ(f.status, 1) << f.err;
    }
    // After the reset, each host stored by then is surveyed, whole, with its programs listed
    // once; every other row is pending again, its programs gone with the old cycle.
    const auto hosts = db_->hosts();
    ASSERT_EQ(hosts.size(), labels_.size());
    std::map<std::string, std::size_t> surveyed, listed;  // label: rows, listings
    for (std::size_t i = 0; i < labels_.size(); ++i) {
        const Pc& p = pc(labels_[i]);
        if (hosts[i][1] == "1") {
            EXPECT_EQ(hosts[i], expected_host_row(*network_, p))
                << "System_Information row " << i + 1;
            if (!expected_program_rows(p).empty()) ++surveyed[p.label];
        } else {
            EXPECT_EQ(hosts[i][1], "0") << "System_Information row " << i + 1;
        }
    }
    std::map<std::string, std::size_t> program_rows;
    for (const Row& r : db_->programs()) {
        const Pc* p = pc_at(r[0].value_or(""));
        ASSERT_NE(p, nullptr);
        ++program_rows[p->label];
    }
    for (const auto& [label, rows] : program_rows) {
        const std::size_t listing = expected_program_rows(pc(label)).size();
        EXPECT_EQ(rows % listing, 0u) << label;
        listed[label] = rows / listing;
    }
    EXPECT_EQ(listed, surveyed);
}

TEST_F(SharedBatch, ExportAndChangesReadTheSharedInventoryAndItsCycles) {
    fill(repeated_order(2));
    const std::string address = pc(labels_[0]).address;
    db_->exec(
        "INSERT INTO \"Application_Table\" (\"IP_Address\", \"Program_Name\", "
        "\"Version\") VALUES ('" +
        address + "', 'Editor', '1.0');");
    const Finished exported = run({SANDPIPER_CLI, "export"}, env());
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_NE(exported.out.find(address + ",,,earlier maker,"), std::string::npos) << exported.out;
    EXPECT_NE(exported.out.find(",Editor,1.0,"), std::string::npos) << exported.out;

    ASSERT_EQ(run({SANDPIPER_CLI, "flag-reset"}, env()).status, 0);
    db_->exec(
        "UPDATE \"System_Information\" SET \"current_user\" = 'later user' WHERE "
        "\"IP_address\" = '" +
        address + "';");
    // Pending again after the reset: not surveyed yet, so nothing of it is removed.
    const Finished pending = run({SANDPIPER_CLI, "changes"}, env());
    ASSERT_EQ(pending.status, 0) << pending.err;
    EXPECT_EQ(pending.out, "changes from cycle 1 to the current cycle\n" + address +
                               "\n  not surveyed in the current cycle\n");
    db_->exec("UPDATE \"System_Information\" SET update_flag = 1 WHERE \"IP_address\" = '" +
              address + "';");
    const Finished changes = run({SANDPIPER_CLI, "changes"}, env());
    ASSERT_EQ(changes.status, 0) << changes.err;
    EXPECT_EQ(changes.out, "changes from cycle 1 to the current cycle\n" + address +
                               "\n  - Editor 1.0\n  user: earlier user -> later user\n");
}

}  // namespace
}  // namespace sandpiper::e2e
