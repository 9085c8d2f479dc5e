#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/Messages.h"
#include "app/WindowRoutines.h"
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

TEST(BatchUpdateTest, ThreePendingRowsWithTheMiddleHostOff) {
    RunsHarness h;
    h.add_host("10.0.0.1", {.user = "ito", .host_name = "PC-A"});
    h.add_host("10.0.0.2");
    h.set_port_state("10.0.0.2", 0);
    h.add_host("10.0.0.3", {.user = "mori", .host_name = "PC-C", .programs = {{"Tool", "3"}}});
    h.add_host_row("10.0.0.1");
    h.add_host_row("10.0.0.2");
    h.add_host_row("010.000.000.003");

    ASSERT_TRUE(h.window.click(Button::Command3));

    EXPECT_EQ(h.window.text(Field::txtTotal), "3");
    EXPECT_EQ(h.window.remaining_shown, (Strings{"3", "2", "1", "0"}));
    EXPECT_EQ(h.window.messages(), kDone);
    EXPECT_EQ(h.pings, (Strings{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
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
    // The window shows the last row processed.
    EXPECT_EQ(h.window.text(Field::txtJyoKen), "10.0.0.3");
    EXPECT_EQ(h.window.row_count(), 1);
}

TEST(BatchUpdateTest, NoPendingRowEndsAtOnce) {
    RunsHarness h;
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

TEST(BatchUpdateTest, PendingCountAboveSixteenBitsCountsAsUnreadable) {
    RunsHarness h;
    h.add_host("10.0.0.1");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(h.database_path().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                           "WHERE i < 32768) INSERT INTO System_Information (IP_address, "
                           "update_flag) SELECT '10.0.0.1', 0 FROM n",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    h.window.click(Button::Command3);
    EXPECT_EQ(h.window.messages(), kDone);
    EXPECT_EQ(h.window.text(Field::txtTotal), "");
    EXPECT_TRUE(h.port_checks.empty());
}

TEST(BatchUpdateTest, MissingDatabaseStillEndsWithTheMessage) {
    RunsHarness h;
    h.services.database_path = h.database_path() + ".missing";
    Runs runs(h.window, h.services);
    runs.Batch_Update();
    EXPECT_EQ(h.window.messages(), kDone);
    EXPECT_EQ(h.window.text(Field::txtTotal), "");
    expect_idle(h);
}

TEST(BatchUpdateTest, MissingProgramTableStoresFactsAndShowsProgramsOnly) {
    RunsHarness h;
    h.add_host("10.0.0.1");
    h.add_host_row("10.0.0.1");
    h.execute("Drop Table Application_Table;");
    h.window.click(Button::Command3);
    const auto rows = h.host_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(flag_of(rows[0]));
    EXPECT_EQ(h.window.row_count(), 2);
    EXPECT_EQ(h.program_count(), std::nullopt);
    EXPECT_EQ(h.window.messages(), kDone);
}

TEST(BatchUpdateTest, SecondRunWithoutResetSurveysOnlyWhatIsStillPending) {
    RunsHarness h;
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

TEST(BatchUpdateTest, FlagResetBetweenRunsSurveysEveryHostAgain) {
    RunsHarness h;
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
    EXPECT_EQ(h.port_checks, (Strings{"10.0.0.1", "10.0.0.2"}));
    EXPECT_EQ(h.program_rows("10.0.0.1"),
              (Strings{"Editor|1.0|2026/12/23", "Viewer|2.1|2026/12/23"}));
    EXPECT_EQ(h.program_count(), 4);
    for (const Row& row : h.host_rows()) EXPECT_EQ(text_of(row, "Update_date"), "2026/12/23");
}

TEST(BatchUpdateTest, FactsThatCannotBeReadKeepTheirFormerValues) {
    RunsHarness h;
    // No clock value, no user name, no disk: the clock probe gives 0.
    h.add_host("10.0.0.1", {.user = "", .mhz = std::nullopt, .disk = ""});
    h.add_host_row("10.0.0.1", false,
                   {{"central_processing_unit", dao::Value{std::string("1800")}},
                    {"current_user", dao::Value{std::string("old-user")}}});
    h.window.click(Button::Command3);
    const auto rows = h.host_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(flag_of(rows[0]));
    EXPECT_EQ(h.window.text(Field::txtCpu), "0");
    EXPECT_EQ(text_of(rows[0], "central_processing_unit"), "1800");
    EXPECT_EQ(text_of(rows[0], "current_user"), "old-user");
    // A disk key without its value reads as a completed blank read: nothing to store.
    EXPECT_EQ(text_of(rows[0], "hard_disk_model"), "<null>");
}

TEST(BatchUpdateTest, RowsWithoutAnAddressAreSkippedAndStayPending) {
    RunsHarness h;
    fill_host(h.local(), {.user = "local", .host_name = "THIS-PC"});
    h.add_host("10.0.0.1");
    h.add_host_row("");
    h.add_host_row(std::nullopt);
    h.add_host_row(" ");
    h.add_host_row("10.0.0.1");
    h.window.click(Button::Command3);

    EXPECT_EQ(h.window.remaining_shown, (Strings{"4", "3", "2", "1", "0"}));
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

TEST(BatchUpdateTest, AddressLongerThanTheBoxIsSurveyedWhole) {
    RunsHarness h;
    h.add_host("192.168.100.100");
    h.add_host("192.168.100.10");
    h.add_host_row(" 192.168.100.100");
    h.window.click(Button::Command3);
    EXPECT_EQ(h.port_checks, Strings{"192.168.100.100"});
    EXPECT_EQ(h.window.text(Field::txtJyoKen), "192.168.100.100");
    const auto rows = h.host_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(flag_of(rows[0]));
    EXPECT_EQ(h.program_rows("192.168.100.100"), kPrograms);
    EXPECT_TRUE(h.program_rows("192.168.100.10").empty());
}

TEST(BatchUpdateTest, SkipTestsLeaveTheRowPendingAndUntouched) {
    struct Case {
        const char* name;
        std::function<void(RunsHarness&)> arrange;
    } cases[] = {
        {"no adapter address", [](RunsHarness& h) { h.set_adapter("10.0.0.1", "-1"); }},
        {"registry connection refused",
         [](RunsHarness& h) { h.refuse_registry("10.0.0.1", win32::ERROR_ACCESS_DENIED); }},
        {"no host name", [](RunsHarness& h) { h.add_host("10.0.0.1", {.host_name = ""}); }},
        {"logon key cannot be opened",
         [](RunsHarness& h) {
             h.add_host("10.0.0.1")
                 ->fail(MemoryRegistry::Op::Open,
                        "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon",
                        win32::ERROR_ACCESS_DENIED);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunsHarness h;
        h.add_host("10.0.0.1");
        c.arrange(h);
        h.add_host_row("10.0.0.1");
        h.window.click(Button::Command3);
        const auto rows = h.host_rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_FALSE(flag_of(rows[0]));
        EXPECT_EQ(rows[0].size(), 2u);
        EXPECT_EQ(h.program_count(), 0);
        EXPECT_EQ(h.window.messages(), kDone);
        expect_idle(h);
    }
}

TEST(BatchUpdateTest, RowThatCannotBeStoredGetsNoPrograms) {
    RunsHarness h;
    h.add_host("10.0.0.1");
    h.add_host("10.0.0.2");
    h.add_host_row("10.0.0.1");
    h.add_host_row("10.0.0.2");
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
    // The unstored host's programs are still listed on the window, only not appended.
    EXPECT_EQ(h.window.text(Field::txtJyoKen), "10.0.0.2");
    EXPECT_EQ(h.window.row_count(), 2);
}

TEST(BatchUpdateTest, RefusedProductLookupEndsTheWholeRun) {
    // The first host lists a table product last; its product lookup is the host's last
    // connect, which a survey of the same host without a refusal counts.
    const HostSpec office = {.programs = {{"Editor", "1.0"},
                                          {"Viewer", "2.1"},
                                          {"Microsoft Office Professional 2003", "11"}}};
    int lookup_connect = 0;
    {
        RunsHarness probe;
        probe.add_host("10.0.0.1", office);
        probe.add_host_row("10.0.0.1");
        probe.window.click(Button::Command3);
        ASSERT_EQ(probe.program_count(), 3);
        lookup_connect = probe.network().connects("10.0.0.1");
    }
    RunsHarness h;
    h.add_host("10.0.0.1", office);
    h.add_host("10.0.0.2");
    h.add_host_row("10.0.0.1");
    h.add_host_row("10.0.0.2");
    h.network().refuse_from("10.0.0.1", lookup_connect, win32::ERROR_BAD_NETPATH);
    h.window.click(Button::Command3);
    const auto rows = h.host_rows();
    EXPECT_TRUE(flag_of(rows[0])) << "the host's row was stored before its listing";
    EXPECT_EQ(h.program_rows("10.0.0.1"), kPrograms) << "the programs before the lookup stay";
    EXPECT_FALSE(flag_of(rows[1])) << "the rows not yet reached stay pending";
    EXPECT_TRUE(h.program_rows("10.0.0.2").empty());
    EXPECT_EQ(h.window.messages(), kDone);
    expect_idle(h);
}

TEST(BatchUpdateTest, ExitDuringTheSecondRowKeepsWhatWasStored) {
    RunsHarness h;
    h.add_host("10.0.0.1");
    h.add_host("10.0.0.2");
    h.add_host_row("10.0.0.1");
    h.add_host_row("10.0.0.2");
    h.services.exit_program = [] { std::_Exit(3); };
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

}  // namespace
}  // namespace sandpiper::testing
