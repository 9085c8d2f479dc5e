#include <gtest/gtest.h>

#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/Messages.h"
#include "app/WindowRoutines.h"
#include "db/SqliteEngine.h"
#include "tests/app/RunsHarness.h"

namespace sandpiper::testing {
namespace {

using Strings = std::vector<std::string>;

std::string text_of(const Row& row, const std::string& column) {
    const auto it = row.find(column);
    if (it == row.end()) return "<null>";
    return dao::as_text(it->second).value_or("<null>");
}

bool flag_of(const Row& row) {
    const auto it = row.find("update_flag");
    return it != row.end() && std::holds_alternative<bool>(it->second) &&
           std::get<bool>(it->second);
}

const Strings kPrograms = {"Editor|1.0|2026/12/22", "Viewer|2.1|2026/12/22"};
const Strings kDone = {std::string(kBatchDoneMessage)};

void expect_idle(const RunsHarness& h) {
    for (const Button b : kRunButtons) EXPECT_TRUE(h.window.is_enabled(b));
    EXPECT_EQ(h.window.focused_field(), Field::txtJyoKen);
}

// Each case runs with one lane, the window's run, and with four, as the command line's batch
// runs. Only the one lane surveys on the window, so only it shows each host there.
class BatchUpdateTest : public ::testing::TestWithParam<int> {
  protected:
    int lanes() const { return GetParam(); }
    bool one_lane() const { return GetParam() == 1; }
    void use_lanes(RunsHarness& h) const { h.use_jobs(lanes()); }
    // Lanes reach their hosts in any order: what the hosts saw is compared sorted.
    Strings in_order(Strings seen) const {
        if (!one_lane()) std::sort(seen.begin(), seen.end());
        return seen;
    }
};

INSTANTIATE_TEST_SUITE_P(Lanes, BatchUpdateTest, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int>& lanes) {
                             return lanes.param == 1 ? std::string("OneLane")
                                                     : std::to_string(lanes.param) + "Lanes";
                         });

TEST_P(BatchUpdateTest, ThreePendingRowsWithTheMiddleHostOff) {
    RunsHarness h;
    use_lanes(h);
    h.add_host("10.0.0.1", {.user = "ito", .host_name = "PC-A"});
    h.add_host("10.0.0.2");
    h.set_port_state("10.0.0.2", 0);
    h.add_host("10.0.0.3", {.user = "mori", .host_name = "PC-C", .programs = {{"Tool", "3"}}});
    h.add_host_row("10.0.0.1");
    h.add_host_row("10.0.0.2");
    h.add_host_row("010.000.000.003");

    ASSERT_TRUE(h.window.click(Button::Command3));

    EXPECT_EQ(h.window.text(Field::txtTotal), "3");
    if (one_lane()) {
        EXPECT_EQ(h.window.remaining_shown, (Strings{"3", "2", "1", "0"}));
    }
    EXPECT_EQ(h.window.messages(), kDone);
    EXPECT_EQ(in_order(h.pings), (Strings{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
    expect_idle(h);

    const auto rows = h.host_rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(flag_of(rows[0]));
    EXPECT_EQ(text_of(rows[0], "Update_date"), "2026/12/22");
    EXPECT_EQ(text_of(rows[0], "Mac_Address"), "00-0C-29-0A-5B-7F");
    EXPECT_EQ(text_of(rows[0], "Host_Name"), "PC-A");
    EXPECT_EQ(text_of(rows[0], "current_user"), "ito");
    EXPECT_EQ(text_of(rows[0], "maker"), "Maker");
    EXPECT_EQ(text_of(rows[0], "model"), "Model-1");
    EXPECT_EQ(text_of(rows[0], "central_processing_unit"), "2400");
    EXPECT_EQ(text_of(rows[0], "Memory"), "524");
    EXPECT_EQ(text_of(rows[0], "hard_disk_model"), "DISK-1");
    EXPECT_EQ(text_of(rows[0], "operating_system"), "Windows 10 Pro 6.3 19045 ");

    EXPECT_FALSE(flag_of(rows[1]));
    EXPECT_EQ(rows[1].size(), 2u) << "the middle row keeps only its address and flag";

    EXPECT_TRUE(flag_of(rows[2]));
    EXPECT_EQ(text_of(rows[2], "Host_Name"), "PC-C");
    EXPECT_EQ(text_of(rows[2], "IP_address"), "010.000.000.003") << "the typed address stays";

    EXPECT_EQ(h.program_rows("10.0.0.1"), kPrograms);
    EXPECT_TRUE(h.program_rows("10.0.0.2").empty());
    EXPECT_EQ(h.program_rows("10.0.0.3"), Strings{"Tool|3|2026/12/22"});
    EXPECT_EQ(h.program_count(), 3);
    if (!one_lane()) return;
    // The window shows the last row processed.
    EXPECT_EQ(h.window.text(Field::txtJyoKen), "10.0.0.3");
    EXPECT_EQ(h.window.row_count(), 1);
}

TEST_P(BatchUpdateTest, NoPendingRowEndsAtOnce) {
    RunsHarness h;
    use_lanes(h);
    h.add_host("10.0.0.1");
    h.add_host_row("10.0.0.1", true);
    h.add_host_row("10.0.0.1", std::nullopt);  // a Null flag is never taken
    h.window.click(Button::Command3);
    EXPECT_EQ(h.window.messages(), kDone);
    EXPECT_EQ(h.window.text(Field::txtTotal), "");
    EXPECT_EQ(h.window.text(Field::txtNokori), "");
    EXPECT_TRUE(h.port_checks.empty());
    expect_idle(h);
}

TEST_P(BatchUpdateTest, PendingCountAboveSixteenBitsIsCountedWhole) {
    RunsHarness h;
    use_lanes(h);
    // Rows without an address: each is started and passed over without a network wait.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(h.database_path().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                           "WHERE i < 32768) INSERT INTO System_Information (IP_address, "
                           "update_flag) SELECT '', 0 FROM n",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    h.window.click(Button::Command3);
    EXPECT_EQ(h.window.messages(), kDone);
    EXPECT_EQ(h.window.text(Field::txtTotal), "32768");
    EXPECT_EQ(h.runs->last_batch().count(HostOutcome::Unreachable), 32768);
}

TEST_P(BatchUpdateTest, DatabaseThatCannotBeUsedIsRefusedAndNothingIsWritten) {
    struct Case {
        const char* name;
        std::function<void(RunsHarness&)> arrange;
        const char* reason;
    } cases[] = {
        {"missing file",
         [](RunsHarness& h) { h.services.database_path = h.database_path() + ".missing"; },
         "ファイルがありません"},
        {"a text file",
         [](RunsHarness& h) {
             h.services.database_path = h.database_path() + ".txt";
             std::ofstream(h.services.database_path) << "IP_address,update_flag\n10.0.0.1,0\n";
         },
         "データベースではありません"},
        {"another SQLite file",
         [](RunsHarness& h) {
             h.services.database_path = h.database_path() + ".other";
             sqlite3* db = nullptr;
             sqlite3_open(h.services.database_path.c_str(), &db);
             sqlite3_exec(db, "CREATE TABLE Notes (t TEXT)", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         },
         "調査用の表がありません"},
        // The batch would store hosts without their programs; the flag reset makes the table.
        {"no program table", [](RunsHarness& h) { h.execute("Drop Table Application_Table;"); },
         "調査用の表がありません"},
        {"a read-only file", [](RunsHarness& h) { ::chmod(h.database_path().c_str(), 0444); },
         "書き込みできません"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunsHarness h;
        use_lanes(h);
        h.add_host("10.0.0.1");
        h.add_host_row("10.0.0.1");
        c.arrange(h);
        // Root may write a file whatever its mode says; the case needs an ordinary user.
        if (std::string(c.name) == "a read-only file" && ::geteuid() == 0) continue;
        std::error_code ec;
        const auto size_before = std::filesystem::file_size(h.services.database_path, ec);
        Runs runs(h.window, h.services);
        runs.Batch_Update();
        EXPECT_TRUE(runs.last_batch().database_unusable);
        EXPECT_EQ(h.window.messages(),
                  (Strings{std::string(kDatabaseUnusableMessage) + "（" + c.reason + "）",
                           std::string(kBatchDoneMessage)}));
        EXPECT_TRUE(h.port_checks.empty()) << "no host is surveyed";
        EXPECT_EQ(std::filesystem::file_size(h.services.database_path, ec), size_before);
        EXPECT_EQ(h.window.text(Field::txtTotal), "");
        EXPECT_FALSE(h.lines.empty());
        ::chmod(h.database_path().c_str(), 0644);
        const auto rows = h.host_rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_FALSE(flag_of(rows[0]));
        expect_idle(h);
    }
}

// A file another program holds is waited for, then refused as locked; a damaged file is
// refused as damaged: neither is called a file that is not a database or not an inventory,
// in the window's box or on standard error. The batch and the flag reset alike.
TEST_P(BatchUpdateTest, LockedOrDamagedDatabaseIsToldSo) {
    struct Case {
        const char* name;
        const char* journal;
        // What another program does to the file for the length of the run.
        const char* statement;
        const char* japanese;
        const char* english;
    } cases[] = {
        {"locked, rollback journal", "DELETE", "BEGIN EXCLUSIVE", "他のプログラムが使用中です",
         "is locked by another program"},
        {"locked, WAL", "WAL", "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE",
         "他のプログラムが使用中です", "is locked by another program"},
        {"damaged", "DELETE", nullptr, "ファイルが壊れています", "is damaged"},
    };
    for (const Case& c : cases) {
        for (const Button run : {Button::Command3, Button::Command4}) {
            SCOPED_TRACE(std::string(c.name) + (run == Button::Command3 ? " batch" : " reset"));
            RunsHarness h;
            use_lanes(h);
            h.add_host("10.0.0.1");
            h.add_host_row("10.0.0.1");
            h.add_host_row("10.0.0.2", true);
            sqlite3* other = nullptr;
            ASSERT_EQ(sqlite3_open(h.database_path().c_str(), &other), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(other, (std::string("PRAGMA journal_mode=") + c.journal).c_str(),
                                   nullptr, nullptr, nullptr),
                      SQLITE_OK);
            if (c.statement) {
                ASSERT_EQ(sqlite3_exec(other, c.statement, nullptr, nullptr, nullptr), SQLITE_OK);
                // A write, so that the lock is a writer's that keeps every reader out.
                ASSERT_EQ(
                    sqlite3_exec(other, "UPDATE ID_Table SET ID = ID", nullptr, nullptr, nullptr),
                    SQLITE_OK);
            } else {
                sqlite3_close(other);
                other = nullptr;
                // Every page after the first overwritten: the header still says SQLite.
                std::fstream file(h.database_path(),
                                  std::ios::in | std::ios::out | std::ios::binary);
                file.seekp(4096);
                const std::string junk(8192, '\xA5');
                file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
            }
            const auto started = std::chrono::steady_clock::now();
            h.window.click(run);
            const auto waited = std::chrono::steady_clock::now() - started;
            if (other) {
                EXPECT_GE(waited, std::chrono::seconds(2)) << "refused without a wait";
                sqlite3_close(other);
            }
            // The box says the database cannot be used, or the reset failed, and why.
            ASSERT_FALSE(h.window.messages().empty());
            EXPECT_TRUE(
                h.window.messages().front().ends_with(std::string("（") + c.japanese + "）"))
                << h.window.messages().front();
            ASSERT_FALSE(h.lines.empty());
            EXPECT_NE(h.lines.front().find(c.english), std::string::npos) << h.lines.front();
            EXPECT_TRUE(h.port_checks.empty()) << "no host is surveyed";
            if (c.statement) {
                const auto rows = h.host_rows();
                ASSERT_EQ(rows.size(), 2u);
                EXPECT_FALSE(flag_of(rows[0]));
                EXPECT_TRUE(flag_of(rows[1])) << "the reset changed nothing";
            }
        }
    }
}

TEST_P(BatchUpdateTest, SecondRunWithoutResetSurveysOnlyWhatIsStillPending) {
    RunsHarness h;
    use_lanes(h);
    h.add_host("10.0.0.1");
    h.add_host("10.0.0.2");
    h.set_port_state("10.0.0.2", 0);
    h.add_host_row("10.0.0.1");
    h.add_host_row("10.0.0.2");
    h.window.click(Button::Command3);
    ASSERT_EQ(h.program_count(), 2);

    h.set_port_state("10.0.0.2", 7);
    h.port_checks.clear();
    h.window.click(Button::Command3);
    EXPECT_EQ(h.port_checks, Strings{"10.0.0.2"});
    EXPECT_EQ(h.window.text(Field::txtTotal), "1");
    EXPECT_EQ(h.program_rows("10.0.0.1"), kPrograms) << "the first host's programs stay once";
    EXPECT_EQ(h.program_rows("10.0.0.2"), kPrograms);
    for (const Row& row : h.host_rows()) EXPECT_TRUE(flag_of(row));
}

TEST_P(BatchUpdateTest, FlagResetBetweenRunsSurveysEveryHostAgain) {
    RunsHarness h;
    use_lanes(h);
    h.add_host("10.0.0.1");
    h.add_host("10.0.0.2");
    h.add_host_row("10.0.0.1");
    h.add_host_row("10.0.0.2");
    h.window.click(Button::Command3);
    ASSERT_EQ(h.program_count(), 4);

    h.window.set_text(Field::txtNokori, "0");
    h.window.set_text(Field::txtTotal, "2");
    ASSERT_TRUE(h.window.click(Button::Command4));
    EXPECT_EQ(h.program_count(), 0);
    for (const Row& row : h.host_rows()) EXPECT_FALSE(flag_of(row));
    EXPECT_EQ(h.window.text(Field::txtNokori), "");
    EXPECT_EQ(h.window.text(Field::txtTotal), "");

    h.today = "2026/12/23";
    h.port_checks.clear();
    h.window.click(Button::Command3);
    EXPECT_EQ(in_order(h.port_checks), (Strings{"10.0.0.1", "10.0.0.2"}));
    EXPECT_EQ(h.program_rows("10.0.0.1"),
              (Strings{"Editor|1.0|2026/12/23", "Viewer|2.1|2026/12/23"}));
    EXPECT_EQ(h.program_count(), 4);
    for (const Row& row : h.host_rows()) EXPECT_EQ(text_of(row, "Update_date"), "2026/12/23");
}

TEST_P(BatchUpdateTest, FactsThatCannotBeReadKeepTheirFormerValues) {
    RunsHarness h;
    use_lanes(h);
    // No clock value, no user name, no disk: the clock probe gives 0.
    h.add_host("10.0.0.1", {.user = "", .mhz = std::nullopt, .disk = ""});
    h.add_host_row("10.0.0.1", false,
                   {{"central_processing_unit", dao::Value{std::string("1800")}},
                    {"current_user", dao::Value{std::string("old-user")}}});
    h.window.click(Button::Command3);
    const auto rows = h.host_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(flag_of(rows[0]));
    if (one_lane()) {
        EXPECT_EQ(h.window.text(Field::txtCpu), "0");
    }
    EXPECT_EQ(text_of(rows[0], "central_processing_unit"), "1800");
    EXPECT_EQ(text_of(rows[0], "current_user"), "old-user");
    // A disk key without its value reads as a completed blank read: nothing to store.
    EXPECT_EQ(text_of(rows[0], "hard_disk_model"), "<null>");
}

TEST_P(BatchUpdateTest, RowsWithoutAnAddressAreSkippedAndStayPending) {
    RunsHarness h;
    use_lanes(h);
    fill_host(h.local(), {.user = "local", .host_name = "THIS-PC"});
    h.add_host("10.0.0.1");
    h.add_host_row("");
    h.add_host_row(std::nullopt);
    h.add_host_row(" ");
    h.add_host_row("10.0.0.1");
    h.window.click(Button::Command3);

    if (one_lane()) {
        EXPECT_EQ(h.window.remaining_shown, (Strings{"4", "3", "2", "1", "0"}));
    }
    EXPECT_EQ(h.port_checks, Strings{"10.0.0.1"});
    EXPECT_EQ(h.local().total_calls(), 0u) << "a blank row is never this computer";
    const auto rows = h.host_rows();
    ASSERT_EQ(rows.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(flag_of(rows[i])) << i;
        EXPECT_EQ(text_of(rows[i], "Host_Name"), "<null>") << i;
    }
    EXPECT_TRUE(flag_of(rows[3]));
    EXPECT_EQ(h.program_count(), 2);
}

TEST_P(BatchUpdateTest, AddressLongerThanTheBoxIsSurveyedWhole) {
    RunsHarness h;
    use_lanes(h);
    h.add_host("192.168.100.100");
    h.add_host("192.168.100.10");
    h.add_host_row(" 192.168.100.100");
    h.window.click(Button::Command3);
    EXPECT_EQ(h.port_checks, Strings{"192.168.100.100"});
    if (one_lane()) {
        EXPECT_EQ(h.window.text(Field::txtJyoKen), "192.168.100.100");
    }
    const auto rows = h.host_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(flag_of(rows[0]));
    EXPECT_EQ(h.program_rows("192.168.100.100"), kPrograms);
    EXPECT_TRUE(h.program_rows("192.168.100.10").empty());
}

TEST_P(BatchUpdateTest, SkipTestsLeaveTheRowPendingAndUntouched) {
    const std::string refused =
        "1 台のデータを保存できませんでした（ログオンまたはアクセスの拒否）：10.0.0.1";
    const std::string broken = "1 台のデータを保存できませんでした（通信の切断）：10.0.0.1";
    struct Case {
        const char* name;
        std::function<void(RunsHarness&)> arrange;
        HostOutcome outcome;
        std::string extra_box;
        std::string line;
    } cases[] = {
        {"no adapter address", [](RunsHarness& h) { h.set_adapter("10.0.0.1", "-1"); },
         HostOutcome::NotWindows, "", "10.0.0.1: no NetBIOS adapter address (not a Windows PC)"},
        {"registry connection refused",
         [](RunsHarness& h) { h.refuse_registry("10.0.0.1", win32::ERROR_ACCESS_DENIED); },
         HostOutcome::Refused, refused, "10.0.0.1: registry connection refused (status 5)"},
        {"no host name", [](RunsHarness& h) { h.add_host("10.0.0.1", {.host_name = ""}); },
         HostOutcome::Refused, refused, "10.0.0.1: no host name in the registry"},
        {"logon key cannot be opened",
         [](RunsHarness& h) {
             h.add_host("10.0.0.1")
                 ->fail(MemoryRegistry::Op::Open,
                        "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon",
                        win32::ERROR_ACCESS_DENIED);
         },
         HostOutcome::Refused, refused, "10.0.0.1: the logon key cannot be opened"},
        // A reply cut half-way after the logon: whatever was read is not stored.
        {"connection broken during the probes",
         [](RunsHarness& h) { h.network().break_from("10.0.0.1", 4, "signature check failed"); },
         HostOutcome::Broken, broken,
         "10.0.0.1: connection broken: signature check failed; left pending"},
        {"connection broken during the program list",
         [](RunsHarness& h) { h.network().break_from("10.0.0.1", 12, "no reply within 10 s"); },
         HostOutcome::Broken, broken,
         "10.0.0.1: connection broken: no reply within 10 s; left pending"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunsHarness h;
        use_lanes(h);
        h.add_host("10.0.0.1");
        c.arrange(h);
        h.add_host_row("10.0.0.1");
        h.window.click(Button::Command3);
        const auto rows = h.host_rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_FALSE(flag_of(rows[0]));
        EXPECT_EQ(rows[0].size(), 2u);
        EXPECT_EQ(h.program_count(), 0);
        Strings boxes = kDone;
        if (!c.extra_box.empty()) boxes.insert(boxes.begin(), c.extra_box);
        EXPECT_EQ(h.window.messages(), boxes);
        EXPECT_EQ(h.runs->last_batch().count(c.outcome), 1);
        ASSERT_EQ(h.lines.size(), 2u);
        EXPECT_EQ(h.lines[0], c.line);
        expect_idle(h);
    }
}

// The end box names the PCs to see to, the first ten in the order they ended, then says how
// many more; with several jobs at once that order is the order they finished in.
TEST_P(BatchUpdateTest, UnstoredBoxNamesTenPcsThenHowManyMore) {
    const std::string head =
        "12 台のデータを保存できませんでした（ログオンまたはアクセスの拒否）：";
    const std::string tail = " ほか 2 台";
    RunsHarness h;
    use_lanes(h);
    Strings refused;
    for (int i = 1; i <= 12; ++i) {
        refused.push_back("10.0.4." + std::to_string(i));
        h.refuse_registry(refused.back(), win32::ERROR_ACCESS_DENIED);
        h.add_host_row(refused.back());
    }
    h.add_host("10.0.4.13");
    h.add_host_row("10.0.4.13");
    h.window.click(Button::Command3);

    ASSERT_EQ(h.window.messages().size(), 2u);
    const std::string& box = h.window.messages()[0];
    ASSERT_TRUE(box.starts_with(head) && box.ends_with(tail)) << box;
    Strings named;
    std::string list = box.substr(head.size(), box.size() - head.size() - tail.size());
    for (std::size_t at; (at = list.find("、")) != std::string::npos;) {
        named.push_back(list.substr(0, at));
        list.erase(0, at + std::string("、").size());
    }
    named.push_back(list);
    if (one_lane()) {
        EXPECT_EQ(named, Strings(refused.begin(), refused.begin() + 10));
    } else {
        ASSERT_EQ(named.size(), 10u);
        EXPECT_EQ(std::set<std::string>(named.begin(), named.end()).size(), 10u) << box;
        for (const std::string& address : named)
            EXPECT_NE(std::find(refused.begin(), refused.end(), address), refused.end()) << address;
    }
    EXPECT_TRUE(flag_of(h.host_rows().back())) << "the PC that took the account is stored";
}

TEST_P(BatchUpdateTest, TextFlagsInTheirUsualFormsArePending) {
    RunsHarness h;
    use_lanes(h);
    h.execute("DROP TABLE System_Information");
    h.execute(
        "CREATE TABLE System_Information (IP_address TEXT, update_flag TEXT, "
        "Mac_Address TEXT, Host_Name TEXT, maker TEXT, model TEXT, "
        "central_processing_unit TEXT, Memory TEXT, hard_disk_model TEXT, "
        "operating_system TEXT, current_user TEXT, Update_date TEXT)");
    const char* flags[] = {"'0'", "0", "'False'", "'no'", "'True'"};
    for (int i = 0; i < 5; ++i) {
        const std::string address = "10.0.0." + std::to_string(i + 1);
        h.add_host(address);
        h.execute("INSERT INTO System_Information (IP_address, update_flag) VALUES ('" + address +
                  "', " + flags[i] + ")");
    }
    h.window.click(Button::Command3);
    EXPECT_EQ(h.window.text(Field::txtTotal), "4");
    EXPECT_EQ(h.runs->last_batch().count(HostOutcome::Stored), 4);
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(h.program_rows("10.0.0." + std::to_string(i)), kPrograms) << i;
    EXPECT_TRUE(h.program_rows("10.0.0.5").empty());
}

TEST_P(BatchUpdateTest, ANameLongerThanItsColumnIsCutNotLost) {
    RunsHarness h;
    use_lanes(h);
    const std::string long_name = std::string(150, 'x') + std::string(150, 'y');
    h.add_host("10.0.0.1", {.programs = {{long_name, "1.0"}}});
    h.add_host_row("10.0.0.1");
    h.window.click(Button::Command3);
    EXPECT_EQ(h.program_rows("10.0.0.1"), Strings{long_name.substr(0, 200) + "|1.0|2026/12/22"});
}

TEST_P(BatchUpdateTest, RowThatCannotBeStoredGetsNoPrograms) {
    RunsHarness h;
    use_lanes(h);
    h.add_host("10.0.0.1");
    h.add_host("10.0.0.2");
    h.add_host_row("10.0.0.1");
    h.add_host_row("10.0.0.2");
    // Lanes store their hosts as they end: the second host ends last.
    if (!one_lane()) h.set_port_wait("10.0.0.2", std::chrono::milliseconds(100));
    // Another user holds the second host's row: the first store goes through, the second fails.
    int updates = 0;
    h.fail_sql = [&](std::string_view sql) {
        return sql.find("System_Information") != std::string_view::npos &&
               (sql.starts_with("UPDATE") || sql.starts_with("update")) && ++updates == 2;
    };
    h.window.click(Button::Command3);
    const auto rows = h.host_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(flag_of(rows[0]));
    EXPECT_FALSE(flag_of(rows[1]));
    EXPECT_EQ(h.program_rows("10.0.0.1"), kPrograms);
    EXPECT_TRUE(h.program_rows("10.0.0.2").empty());
    if (!one_lane()) return;
    // The unstored host's programs are still listed on the window, only not appended.
    EXPECT_EQ(h.window.text(Field::txtJyoKen), "10.0.0.2");
    EXPECT_EQ(h.window.row_count(), 2);
}

// The host lists a table product last; its product lookup is the host's last connect,
// which a batch over the host alone, without a refusal, counts; 0 when that batch did not
// store every program.
int lookup_connect_of(const std::string& address, const HostSpec& spec) {
    RunsHarness probe;
    probe.add_host(address, spec);
    probe.add_host_row(address);
    probe.window.click(Button::Command3);
    if (probe.program_count() != static_cast<std::int64_t>(spec.programs.size())) return 0;
    return probe.network().connects(address);
}

TEST_P(BatchUpdateTest, RefusedProductLookupEndsTheWholeRun) {
    const HostSpec office = {.programs = {{"Editor", "1.0"},
                                          {"Viewer", "2.1"},
                                          {"Microsoft Office Professional 2003", "11"}}};
    const int lookup_connect = lookup_connect_of("10.0.0.1", office);
    ASSERT_GT(lookup_connect, 0);
    RunsHarness h;
    use_lanes(h);
    h.add_host("10.0.0.1", office);
    h.add_host("10.0.0.2");
    h.add_host_row("10.0.0.1");
    h.add_host_row("10.0.0.2");
    h.network().refuse_from("10.0.0.1", lookup_connect, win32::ERROR_BAD_NETPATH);
    h.window.click(Button::Command3);
    // With lanes, the second host is in flight when the first ends the run: it is stored.
    struct Want {
        bool second_stored;
        std::string box, tally;
    };
    const Want want =
        one_lane() ? Want{false,
                          "2 台のデータを保存できませんでした（ログオンまたはアクセスの拒否 1 台、"
                          "処理の中断 1 台）：10.0.0.1、10.0.0.2",
                          "stored 0, off or unreachable 0, not Windows 0, refused 1, broken 0, "
                          "not stored 0, not reached 1"}
                   : Want{true,
                          "1 台のデータを保存できませんでした（ログオンまたはアクセスの拒否）："
                          "10.0.0.1",
                          "stored 1, off or unreachable 0, not Windows 0, refused 1, broken 0, "
                          "not stored 0"};
    const auto rows = h.host_rows();
    // The host's listing was cut short: it is not stored at all, and the run still ends.
    EXPECT_FALSE(flag_of(rows[0]));
    EXPECT_TRUE(h.program_rows("10.0.0.1").empty());
    EXPECT_EQ(flag_of(rows[1]), want.second_stored) << "the rows not yet reached stay pending";
    EXPECT_EQ(h.program_rows("10.0.0.2"), want.second_stored ? kPrograms : Strings{});
    EXPECT_EQ(h.window.messages(), (Strings{want.box, std::string(kBatchDoneMessage)}));
    EXPECT_EQ(h.lines.back(), want.tally);
    expect_idle(h);
}

TEST_P(BatchUpdateTest, ExitDuringTheSecondRowKeepsWhatWasStored) {
    RunsHarness h;
    use_lanes(h);
    h.add_host("10.0.0.1");
    h.add_host("10.0.0.2");
    h.add_host_row("10.0.0.1");
    h.add_host_row("10.0.0.2");
    h.services.exit_program = [] { std::_Exit(3); };
    if (!one_lane()) {
        // Lanes pump no window of the operator's: Exit is pressed while the second host's
        // port test waits, once the first host is stored.
        h.services.port_check = [&h, check = h.services.port_check](std::string_view target,
                                                                    std::uint16_t port, float wait,
                                                                    const EventPump& pump) {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (target == "10.0.0.2" && !flag_of(h.host_rows().front()) &&
                   std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (target == "10.0.0.2") h.window.click(Button::Command5);
            return check(target, port, wait, pump);
        };
    }
    Runs runs(h.window, h.services);
    runs.bind_buttons(
        [&](Button b, std::function<void()> f) { h.window.on_click(b, std::move(f)); });
    h.window.on_click(Button::Command5, [&] { runs.Exit(); });
    h.window.set_process_events_hook([&] {
        // The second port test is waiting: the operator presses Exit.
        if (h.port_checks.size() == 2) h.window.click(Button::Command5);
    });
    EXPECT_EXIT(h.window.click(Button::Command3), ::testing::ExitedWithCode(3), "");

    const auto rows = h.host_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(flag_of(rows[0]));
    EXPECT_EQ(h.program_rows("10.0.0.1"), kPrograms);
    EXPECT_FALSE(flag_of(rows[1]));
    EXPECT_EQ(rows[1].size(), 2u);
}

// Hosts surveyed side by side are stored as the one-at-a-time run stores them: the same
// rows, facts, flags and programs, the same lines and tally, whatever order they end in.
TEST(ParallelBatchTest, StoresWhatTheOneAtATimeRunStores) {
    const auto arrange = [](RunsHarness& h) {
        for (int i = 1; i <= 9; ++i) {
            const std::string address = "10.0.1." + std::to_string(i);
            std::vector<Program> programs;
            for (int p = 0; p < i; ++p)
                programs.push_back({"Tool " + std::to_string(i) + "-" + std::to_string(p), "1"});
            h.add_host(address, {.host_name = "PC" + std::to_string(i), .programs = programs});
            // Later rows end sooner, so the parallel run stores them out of order.
            h.set_port_wait(address, std::chrono::milliseconds(10 * (10 - i)));
        }
        h.set_port_state("10.0.1.3", 0);
        h.set_adapter("10.0.1.5", "-1");
        h.refuse_registry("10.0.1.7", win32::ERROR_ACCESS_DENIED);
        for (const char* address : {"10.0.1.1", "10.0.1.2", "10.0.1.3", "", "10.0.1.4", "10.0.1.5",
                                    "10.0.1.6", "10.0.1.7", "10.0.1.8", "10.0.1.9"})
            h.add_host_row(*address ? std::optional<std::string>(address) : std::nullopt);
        h.add_host_row("10.0.1.6", true);
    };
    RunsHarness one;
    arrange(one);
    one.window.click(Button::Command3);
    RunsHarness four;
    arrange(four);
    std::vector<std::string> shown;
    four.services.batch_progress = [&shown](std::int64_t done, std::int64_t total, int flying) {
        shown.push_back(std::to_string(done) + "/" + std::to_string(total) + " " +
                        std::to_string(flying));
    };
    four.use_jobs(4);
    four.window.click(Button::Command3);

    EXPECT_EQ(four.host_rows(), one.host_rows());
    for (int i = 1; i <= 9; ++i) {
        const std::string address = "10.0.1." + std::to_string(i);
        EXPECT_EQ(four.program_rows(address), one.program_rows(address)) << address;
    }
    EXPECT_EQ(four.program_count(), one.program_count());
    auto sorted = [](std::vector<std::string> lines) {
        std::sort(lines.begin(), lines.end() - 1);
        return lines;
    };
    EXPECT_EQ(sorted(four.lines), sorted(one.lines));
    EXPECT_EQ(four.window.messages(), one.window.messages());
    EXPECT_EQ(four.runs->last_batch().counts, one.runs->last_batch().counts);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), "1/10 4") << "the row without an address is done at once";
    EXPECT_EQ(shown.back(), "10/10 0");
    for (const std::string& step : shown) EXPECT_LE(std::stoi(step.substr(step.find(' '))), 4);

    // Each host's programs lie together in the table, in the order of its own listing.
    std::vector<std::string> owners;
    {
        std::unique_ptr<dao::Database> db;
        auto engine = make_sqlite_engine();
        ASSERT_TRUE(engine->Workspaces(0).OpenDatabase(four.database_path(), db));
        std::unique_ptr<dao::Recordset> rows;
        ASSERT_TRUE(db->OpenRecordset("Application_Table", dao::dbOpenDynaset, rows));
        for (bool more = rows->MoveFirst().ok(); more; more = rows->MoveNext().ok()) {
            dao::Value ip;
            if (!rows->GetField("IP_address", ip)) break;
            const std::string owner = dao::as_text(ip).value_or("");
            if (owners.empty() || owners.back() != owner) owners.push_back(owner);
        }
    }
    std::set<std::string> distinct(owners.begin(), owners.end());
    EXPECT_EQ(distinct.size(), owners.size()) << "a host's programs were split";
}

// The window's run pumps the window while a host's port test waits; the lanes of a parallel
// run, whose windows are out of sight, give their waits nothing to pump, so that they sleep.
TEST(ParallelBatchTest, OnlyTheWindowsRunPumpsDuringThePortTest) {
    for (const int jobs : {1, 3}) {
        RunsHarness h;
        for (const char* address : {"10.0.3.1", "10.0.3.2", "10.0.3.3"}) {
            h.add_host(address);
            h.add_host_row(address);
        }
        if (jobs > 1) h.use_jobs(jobs);
        h.window.click(Button::Command3);
        EXPECT_EQ(h.port_check_pumps, std::vector<bool>(3, jobs == 1)) << jobs << " jobs";
    }
}

// A second row of an address waits for the first to be stored: the two are never
// surveyed at the same moment, and each row stores its own programs. With lanes, the rows
// after it do not wait.
TEST_P(BatchUpdateTest, ADuplicateAddressIsSurveyedOnceARowNeverTwiceAtOnce) {
    RunsHarness h;
    h.add_host("10.0.2.1");
    h.add_host("10.0.2.2");
    h.set_port_wait("10.0.2.1", std::chrono::milliseconds(300));
    h.set_port_wait("10.0.2.2", std::chrono::milliseconds(80));
    for (const char* address : {"10.0.2.1", "10.0.2.1", "10.0.2.2", "010.000.002.001"})
        h.add_host_row(address);
    std::mutex mutex;
    std::map<std::string, int> surveying, most;
    std::vector<std::string> events;  // "+host" as a survey starts, "-host" as it ends
    h.services.forget_host_report = [&](std::string_view host) {
        std::lock_guard lock{mutex};
        const std::string key(host);
        most[key] = std::max(most[key], ++surveying[key]);
        events.push_back("+" + key);
    };
    h.services.end_host_survey = [&](std::string_view host) {
        std::lock_guard lock{mutex};
        --surveying[std::string(host)];
        events.push_back("-" + std::string(host));
    };
    use_lanes(h);
    h.window.click(Button::Command3);
    EXPECT_EQ(most, (std::map<std::string, int>{{"10.0.2.1", 1}, {"10.0.2.2", 1}}));
    const auto at = [&](const std::string& event) {
        return std::find(events.begin(), events.end(), event) - events.begin();
    };
    if (!one_lane()) {
        EXPECT_LT(at("+10.0.2.2"), at("-10.0.2.1"))
            << "10.0.2.2 waited behind the second row of 10.0.2.1";
    }
    for (const Row& row : h.host_rows()) EXPECT_TRUE(flag_of(row));
    EXPECT_EQ(h.program_rows("10.0.2.1").size(), 3 * kPrograms.size());
    EXPECT_EQ(h.program_rows("10.0.2.2"), kPrograms);
}

// An ending that stops the batch stops the dispatch: the hosts still in flight finish and
// are stored, the rows not yet started stay pending and are reported.
TEST(ParallelBatchTest, AStoppingEndingLetsTheHostsInFlightFinish) {
    const HostSpec office = {
        .programs = {{"Editor", "1.0"}, {"Microsoft Office Professional 2003", "11"}}};
    const int lookup_connect = lookup_connect_of("10.0.3.1", office);
    ASSERT_GT(lookup_connect, 0);
    RunsHarness h;
    h.add_host("10.0.3.1", office);
    for (const char* address : {"10.0.3.2", "10.0.3.3", "10.0.3.4"}) h.add_host(address);
    h.set_port_wait("10.0.3.2", std::chrono::milliseconds(400));
    h.set_port_wait("10.0.3.3", std::chrono::milliseconds(400));
    // The second row of 10.0.3.2 waits for the first, still in flight when the run ends.
    for (const char* address : {"10.0.3.1", "10.0.3.2", "10.0.3.2", "10.0.3.3", "10.0.3.4"})
        h.add_host_row(address);
    h.network().refuse_from("10.0.3.1", lookup_connect, win32::ERROR_BAD_NETPATH);
    h.use_jobs(3);
    h.window.click(Button::Command3);

    const auto rows = h.host_rows();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_FALSE(flag_of(rows[0]));
    EXPECT_TRUE(h.program_rows("10.0.3.1").empty());
    EXPECT_TRUE(flag_of(rows[1])) << "in flight when the first host ended the run";
    EXPECT_EQ(h.program_rows("10.0.3.2"), kPrograms);
    EXPECT_FALSE(flag_of(rows[2]));
    EXPECT_TRUE(flag_of(rows[3])) << "in flight when the first host ended the run";
    EXPECT_FALSE(flag_of(rows[4]));
    EXPECT_EQ(h.network().connects("10.0.3.4"), 0);
    const std::vector<std::string> want_lines = {
        "10.0.3.1: registry connection refused during the program list; left pending, and the "
        "batch ends here",
        "10.0.3.4: not surveyed: the batch ended early",
        "10.0.3.2: not surveyed: the batch ended early",
        "stored 2, off or unreachable 0, not Windows 0, refused 1, broken 0, not stored 0, "
        "not reached 2"};
    EXPECT_EQ(h.lines, want_lines);
    EXPECT_EQ(h.window.messages(),
              (Strings{"3 台のデータを保存できませんでした（ログオンまたはアクセスの拒否 1 台、"
                       "処理の中断 2 台）：10.0.3.1、10.0.3.4、10.0.3.2",
                       std::string(kBatchDoneMessage)}));
    expect_idle(h);
}

// Batches started together on one file, as a cron batch beside the window's DB更新 (one row
// after the other) or scanners on a shared folder: each host is stored by one of them with
// its programs once, and a run that finds its host stored by another adds nothing and says
// so. Both journals, as a file may be kept either way.
TEST(ParallelBatchTest, BatchesSharingOneFileStoreEachHostOnce) {
    struct Case {
        const char* journal;
        std::vector<int> jobs;  // of each run started together
    };
    const Case cases[] = {
        {"DELETE", {1, 4}},
        {"WAL", {4, 4}},
        {"DELETE", {4, 4, 4}},
        {"WAL", {1, 4, 4}},
    };
    constexpr int kHosts = 12;
    const auto address_of = [](int i) { return "10.0.5." + std::to_string(i); };
    std::int64_t overlapped = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.journal) + " with " + std::to_string(c.jobs.size()) + " runs");
        std::vector<std::unique_ptr<RunsHarness>> runs;
        for (const int jobs : c.jobs) {
            auto h = std::make_unique<RunsHarness>();
            for (int i = 1; i <= kHosts; ++i) {
                h->add_host(address_of(i),
                            {.programs = {{"Tool " + std::to_string(i), "1"}, {"Viewer", "2"}}});
                h->set_port_wait(address_of(i), std::chrono::milliseconds(20));
            }
            if (!runs.empty()) h->services.database_path = runs.front()->database_path();
            h->use_jobs(jobs);
            runs.push_back(std::move(h));
        }
        RunsHarness& file = *runs.front();
        for (int i = 1; i <= kHosts; ++i) file.add_host_row(address_of(i));
        {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(file.database_path().c_str(), &db), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(db, ("PRAGMA journal_mode=" + std::string(c.journal)).c_str(),
                                   nullptr, nullptr, nullptr),
                      SQLITE_OK);
            sqlite3_close(db);
        }

        std::latch start{static_cast<std::ptrdiff_t>(runs.size())};
        std::vector<std::thread> threads;
        for (auto& h : runs) {
            threads.emplace_back([&start, &h] {
                start.arrive_and_wait();
                h->window.click(Button::Command3);
            });
        }
        for (std::thread& t : threads) t.join();

        for (const Row& row : file.host_rows())
            EXPECT_TRUE(flag_of(row)) << text_of(row, "IP_address");
        for (int i = 1; i <= kHosts; ++i) {
            EXPECT_EQ(
                file.program_rows(address_of(i)),
                (Strings{"Tool " + std::to_string(i) + "|1|2026/12/22", "Viewer|2|2026/12/22"}))
                << address_of(i);
        }
        EXPECT_EQ(file.program_count(), 2 * kHosts);
        std::int64_t stored = 0;
        for (const auto& h : runs) {
            const BatchReport& r = h->runs->last_batch();
            stored += r.count(HostOutcome::Stored);
            overlapped += r.count(HostOutcome::StoredElsewhere);
            EXPECT_EQ(r.count(HostOutcome::Stored) + r.count(HostOutcome::StoredElsewhere) +
                          r.count(HostOutcome::Skipped),
                      kHosts);
            EXPECT_EQ(r.unstored(), 0);
            const auto told = std::count_if(h->lines.begin(), h->lines.end(), [](const auto& l) {
                return l.ends_with(": stored by another run; nothing added");
            });
            EXPECT_EQ(told, r.count(HostOutcome::StoredElsewhere));
            if (told > 0) {
                EXPECT_TRUE(
                    h->lines.back().ends_with(", stored by another run " + std::to_string(told)))
                    << h->lines.back();
            }
            EXPECT_EQ(h->window.messages(), kDone);
        }
        EXPECT_EQ(stored, kHosts);
    }
    EXPECT_GT(overlapped, 0) << "the runs never surveyed a host at the same time";
}

}  // namespace
}  // namespace sandpiper::testing
