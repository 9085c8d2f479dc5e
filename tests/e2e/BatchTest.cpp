// `sandpiper-cli batch` and `flag-reset` over the office network and its inventory database.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <map>
#include <random>
#include <thread>

#include "tests/e2e/Expectations.h"
#include "tests/e2e/OfficeTest.h"
#include "tests/e2e/network/Process.h"

namespace sandpiper::e2e {
namespace {

class Batch : public OfficeTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(OfficeTest::SetUp());
        std::string error;
        db_ = new_inventory("batch", error);
        ASSERT_NE(db_, nullptr) << error;
        ASSERT_TRUE(fill_office_inventory(*db_, error)) << error;
    }

    std::map<std::string, std::string> env() const { return cli_env(*network_, db_->path()); }

    Finished cli(const std::string& command, std::vector<std::string> options = {}) {
        options.insert(options.begin(), {SANDPIPER_CLI, command});
        return run(options, env(), std::chrono::seconds(180));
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

    std::unique_ptr<Inventory> db_;
};

// The lines a batch writes for the failing PCs, the tally, and the boxes, after its
// progress lines; E's account is refused, so the batch reports it and exits 1.
void expect_failure_report(const std::vector<std::string>& err, int pending,
                           const std::string& tally) {
    std::vector<std::string> progress, reports;
    for (const std::string& line : err) {
        (line.find(" / ") != std::string::npos && line.find(':') == std::string::npos ? progress
                                                                                      : reports)
            .push_back(line);
    }
    std::vector<std::string> want_progress;
    for (int done = 0; done <= pending; ++done)
        want_progress.push_back(std::to_string(done) + " / " + std::to_string(pending));
    EXPECT_EQ(progress, want_progress);
    ASSERT_EQ(reports.size(), 6u);
    EXPECT_EQ(reports[0], pc("G").address + ": no answer on TCP port 139 (off or unreachable)");
    EXPECT_TRUE(reports[1].starts_with(pc("E").address + ": logon refused for ")) << reports[1];
    EXPECT_TRUE(reports[1].ends_with(" (STATUS_LOGON_FAILURE)")) << reports[1];
    EXPECT_EQ(reports[2], pc("F").address + ": no NetBIOS adapter address (not a Windows PC)");
    EXPECT_EQ(reports[3], tally);
    EXPECT_EQ(reports[4], "1 台のデータを保存できませんでした（ログオンまたはアクセスの拒否）：" +
                              pc("E").address);
    EXPECT_EQ(reports[5], kBatchDone);
}

TEST_F(Batch, SurveysTheAnsweringPcsOnceACycleAndRebuildsAfterAFlagReset) {
    {
        SCOPED_TRACE("first batch");
        const Finished f = cli("batch", {"--jobs", "1"});
        ASSERT_EQ(f.status, 1) << f.err;
        expect_failure_report(lines(f.err), 8,
                              "stored 5, off or unreachable 1, not Windows 1, refused 1, "
                              "broken 0, not stored 0");
        expect_hosts(surveyed_hosts());
        expect_programs(listed_programs());
    }
    {
        SCOPED_TRACE("second batch: only the three failing rows are still pending");
        const Finished f = cli("batch", {"--jobs", "1"});
        ASSERT_EQ(f.status, 1) << f.err;
        expect_failure_report(lines(f.err), 3,
                              "stored 0, off or unreachable 1, not Windows 1, refused 1, "
                              "broken 0, not stored 0");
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
        const Finished f = cli("batch", {"--jobs", "1"});
        ASSERT_EQ(f.status, 1) << f.err;
        EXPECT_EQ(lines(f.err).back(), kBatchDone);
        expect_hosts(surveyed_hosts());
        expect_programs(listed_programs());
    }
    EXPECT_EQ(db_->integrity(), "ok");
}

// Every stored row is whole after a kill: the host rows are either untouched or complete,
// and the program rows stored so far are the first ones of the listing, each complete.
// One job, so that the rows are taken in their order.
TEST_F(Batch, KilledInTheMiddleOfAPcLeavesStoredRowsWholeAndThatPcPending) {
    {
        SCOPED_TRACE("killed as B, the third row, is being surveyed");
        Process batch({SANDPIPER_CLI, "batch", "--jobs", "1"}, env());
        ASSERT_TRUE(batch.wait_for_err("2 / 8\n", std::chrono::seconds(120))) << batch.err_so_far();
        // At once: B's port test ends as soon as B answers, and its whole survey takes a few
        // hundred milliseconds, which a wait here would let it finish.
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
        // One job again: the program rows are compared in the order of the rows.
        const Finished f = cli("batch", {"--jobs", "1"});
        ASSERT_EQ(f.status, 1) << f.err;
        expect_hosts(surveyed_hosts());
        expect_programs(listed_programs());
    }
}

// Each PC's stored rows are those of its own listing, whatever PC came before it in the
// batch: I's small tree, four levels deep, after A's big one, and after B and itself.
TEST_F(Batch, APcStoresTheRowsOfItsOwnListingWhateverCameBefore) {
    const auto rows_of = [this](const Pc& p) {
        std::vector<Row> out;
        for (Row& r : program_rows(*db_))
            if (r[0] == p.address) out.push_back(std::move(r));
        return out;
    };
    const auto pending = [](std::initializer_list<const char*> labels) {
        std::string sql = "DELETE FROM Application_Table; DELETE FROM System_Information;";
        for (const char* label : labels)
            sql += "INSERT INTO System_Information (IP_address, update_flag) VALUES ('" +
                   pc(label).address + "', 0);";
        return sql;
    };
    std::string error;
    ASSERT_TRUE(db_->exec(pending({"I"}), error)) << error;
    Finished f = cli("batch");
    ASSERT_EQ(f.status, 0) << f.err;
    const std::vector<Row> alone = rows_of(pc("I"));
    ASSERT_GT(alone.size(), 20u);

    ASSERT_TRUE(db_->exec(pending({"A", "I", "B", "I"}), error)) << error;
    f = cli("batch");
    ASSERT_EQ(f.status, 0) << f.err;
    std::vector<Row> twice = alone;
    twice.insert(twice.end(), alone.begin(), alone.end());
    EXPECT_EQ(rows_of(pc("I")), twice);
    EXPECT_EQ(rows_of(pc("A")), expected_program_rows(pc("A")));
    EXPECT_EQ(rows_of(pc("B")), expected_program_rows(pc("B")));
}

// Hosts surveyed side by side store exactly what one job stores: every System_Information
// row equal, each host's programs the same rows in the same order and together in the table,
// the same lines for the operator and the same exit status. The office repeats its first PC
// at the end, so one address has two rows.
TEST_F(Batch, ParallelBatchStoresExactlyWhatOneJobStores) {
    const Finished one = cli("batch", {"--jobs", "1"});
    const auto hosts_one = host_rows(*db_);
    const auto programs_one = program_rows(*db_);
    std::string error;
    const std::string path = db_->path() + "-parallel.db";
    ASSERT_TRUE(Inventory::create(path, network_->credentials_file(), error)) << error;
    db_ = std::make_unique<Inventory>(path);
    ASSERT_TRUE(fill_office_inventory(*db_, error)) << error;
    const Finished many = cli("batch");
    EXPECT_EQ(many.status, one.status) << many.err;
    EXPECT_EQ(host_rows(*db_), hosts_one);

    const auto programs = program_rows(*db_);
    ASSERT_EQ(programs.size(), programs_one.size());
    const auto by_host = [](const std::vector<Row>& rows) {
        std::map<std::string, std::vector<Row>> out;
        for (const Row& r : rows) out[*r[0]].push_back(r);
        return out;
    };
    EXPECT_EQ(by_host(programs), by_host(programs_one));
    // Each stored host's rows lie together: every run of one address holds whole listings.
    std::map<std::string, std::size_t> listing;
    for (const auto& [address, rows] : by_host(programs_one)) {
        std::size_t surveys = 0;
        for (const std::string& label : batch_order()) surveys += pc(label).address == address;
        listing[address] = rows.size() / surveys;
    }
    for (std::size_t i = 0; i < programs.size();) {
        std::size_t j = i;
        while (j < programs.size() && programs[j][0] == programs[i][0]) ++j;
        EXPECT_EQ((j - i) % listing[*programs[i][0]], 0u) << "program row " << i + 1;
        i = j;
    }

    // The same lines, the progress aside; the tally and the message still come last.
    const auto reports = [](const Finished& f) {
        std::vector<std::string> out;
        for (const std::string& line : lines(f.err))
            if (line.find(" / ") == std::string::npos) out.push_back(line);
        return out;
    };
    auto want = reports(one), got = reports(many);
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got.back(), kBatchDone);
    std::sort(want.begin(), want.end() - 3);
    std::sort(got.begin(), got.end() - 3);
    EXPECT_EQ(got, want);
    EXPECT_EQ(db_->integrity(), "ok");
}

// A PC is stored whole or not at all: a batch killed at any moment, by SIGKILL or by
// SIGINT, leaves each row either untouched and pending with none of its programs, or
// surveyed with every one of them.
TEST_F(Batch, KilledAtRandomMomentsLeavesEveryPcWholeOrPending) {
    std::mt19937 dice(20261223);
    std::uniform_int_distribution<int> moment_ms(200, 9000);
    for (int round = 0; round < 6; ++round) {
        const int signal = round % 2 == 0 ? SIGKILL : SIGINT;
        const int after = moment_ms(dice);
        SCOPED_TRACE("round " + std::to_string(round) + ": signal " + std::to_string(signal) +
                     " after " + std::to_string(after) + " ms");
        {
            Process batch({SANDPIPER_CLI, "batch"}, env());
            std::this_thread::sleep_for(std::chrono::milliseconds(after));
            ::kill(batch.pid(), signal);
            batch.wait(std::chrono::seconds(30));
        }
        EXPECT_EQ(db_->integrity(), "ok");
        const auto got = host_rows(*db_);
        const auto want = surveyed_hosts();
        ASSERT_EQ(got.size(), want.size());
        std::map<std::string, int> stored_rows;
        for (std::size_t i = 0; i < got.size(); ++i) {
            const Pc& p = pc(batch_order()[i]);
            if (got[i][1] == std::optional<std::string>("1")) {
                EXPECT_EQ(got[i], want[i]) << "row " << i + 1;
                ++stored_rows[p.address];
            } else {
                EXPECT_EQ(got[i], untouched_row(p)) << "row " << i + 1;
            }
        }
        // Each stored row brought every program of its PC, in listing order; a pending one
        // brought none.
        std::map<std::string, std::vector<Row>> programs;
        for (Row& r : program_rows(*db_)) programs[*r[0]].push_back(std::move(r));
        for (const char* label : {"A", "B", "C", "D"}) {
            const Pc& p = pc(label);
            std::vector<Row> want_programs;
            for (int n = 0; n < stored_rows[p.address]; ++n)
                for (Row& r : expected_program_rows(p)) want_programs.push_back(std::move(r));
            EXPECT_EQ(programs[p.address], want_programs) << "programs of " << label;
        }
    }
}

}  // namespace
}  // namespace sandpiper::e2e
