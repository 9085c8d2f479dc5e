#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Messages.h"
#include "base/AsciiText.h"
#include "tests/app/RunsHarness.h"

namespace sandpiper::testing {
namespace {

// Gives one string per host, in the order host_rows() returns them. That helper leaves null
// columns out of its map, so a missing key means a null flag and becomes "<null>", while a value
// without a text form becomes "?".
std::vector<std::string> flags(RunsHarness& h) {
    std::vector<std::string> out;
    for (const Row& row : h.host_rows()) {
        const auto it = row.find("update_flag");
        out.push_back(it == row.end() ? "<null>" : dao::as_text(it->second).value_or("?"));
    }
    return out;
}

TEST(FlagResetTest, EveryHostBecomesPendingAndTheProgramTableStartsEmpty) {
    RunsHarness h;
    // The three rows cover each state of the flag: true, null and false. A null must end up as
    // "False" too, not stay null.
    h.add_host_row("10.0.0.1", true);
    h.add_host_row("10.0.0.2", std::nullopt);
    h.add_host_row("10.0.0.3", false);
    h.add_host("10.0.0.1");
    h.execute(
        "INSERT INTO Application_Table (IP_Address, Program_Name) VALUES ('10.0.0.1', 'Old')");
    // Stops the test here if the seed row is absent, because the later count of 0 would then prove
    // nothing about the reset.
    ASSERT_EQ(h.program_count(), 1);
    h.window.set_text(Field::txtNokori, "0");
    h.window.set_text(Field::txtTotal, "3");
    // MakerView is the control: the reset blanks the two counters but must leave this field as it
    // was.
    h.window.set_text(Field::MakerView, "kept");

    // The second pass starts with an empty program table, cleared flags and blank counters, so it
    // shows that a repeated reset neither fails nor reports anything.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first reset" : "second reset gives the same state");
        ASSERT_TRUE(h.window.click(Button::Command4));
        EXPECT_EQ(flags(h), (std::vector<std::string>{"False", "False", "False"}));
        EXPECT_EQ(h.program_count(), 0);
        EXPECT_EQ(h.window.text(Field::txtNokori), "");
        EXPECT_EQ(h.window.text(Field::txtTotal), "");
        EXPECT_EQ(h.window.text(Field::MakerView), "kept");
        EXPECT_EQ(h.window.focused_field(), Field::txtJyoKen);
        EXPECT_TRUE(h.window.messages().empty());
    }
}

TEST(FlagResetTest, EmptyHostTableOrMissingProgramTableIsRecreatedEmpty) {
    RunsHarness h;
    h.execute("Drop Table Application_Table;");
    h.window.click(Button::Command4);
    // program_count() gives no value at all when the table cannot be opened, so 0 here means the
    // dropped table exists again and is empty.
    EXPECT_EQ(h.program_count(), 0);
    EXPECT_TRUE(h.host_rows().empty());
}

TEST(FlagResetTest, ProgramTableThatCannotBeDroppedChangesNothingAndSaysSo) {
    RunsHarness h;
    h.add_host_row("10.0.0.1", true);
    h.execute(
        "INSERT INTO Application_Table (IP_Address, Program_Name) VALUES ('10.0.0.1', 'Old')");
    // Another user holds the program table.
    h.fail_sql = [](std::string_view sql) {
        // Both spellings are tested because find() is case-sensitive. Statements without the word
        // still run, so a reset that cleared flags before the failed drop would have to undo that.
        return sql.find("DROP") != std::string_view::npos ||
               sql.find("Drop") != std::string_view::npos;
    };
    h.window.click(Button::Command4);
    // Flag and program are checked together: a cleared flag beside surviving programs would be a
    // half-done reset.
    EXPECT_EQ(flags(h), std::vector<std::string>{"True"});
    EXPECT_EQ(h.program_count(), 1) << "the old cycle's programs stay";
    EXPECT_EQ(
        h.window.messages(),
        std::vector<std::string>{"フラグリセットできませんでした（データベースに書き込めません）"});
    EXPECT_FALSE(h.runs->last_reset_done());
}

TEST(FlagResetTest, TheCycleGoesToTheHistoryWithItsDateAndNumber) {
    RunsHarness h;
    h.add_host_row("10.0.0.1", true,
                   {{"Memory", dao::Value{std::string("523")}},
                    {"operating_system", dao::Value{std::string("Windows 10 Pro")}},
                    {"current_user", dao::Value{std::string("ops")}},
                    {"Update_date", dao::Value{std::string("2026-12-01")}}});
    // This host has no facts besides its flag, so its history rows must carry nulls and not be
    // skipped.
    h.add_host_row("10.0.0.2", false);
    h.execute(
        "INSERT INTO Application_Table (IP_Address, Program_Name, Update_Date) VALUES "
        "('10.0.0.1', 'Editor', '2026-12-01')");
    // The harness reads its today member whenever the date is asked for, so assigning it between
    // clicks moves the calendar without rebuilding the runs.
    h.today = "2026/12/22";
    h.window.click(Button::Command4);
    h.execute(
        "INSERT INTO Application_Table (IP_Address, Program_Name) VALUES "
        "('10.0.0.1', 'Viewer')");
    // Changing the fact between two resets shows that the history holds copies: cycle 1 keeps 523,
    // cycles 2 and 3 show 1024.
    h.execute("UPDATE System_Information SET Memory = '1024' WHERE IP_address = '10.0.0.1'");
    h.today = "2027/01/05";
    h.window.click(Button::Command4);
    EXPECT_EQ(h.program_count(), 0);
    // The columns are program, update date, reset date and cycle. The date stored as 2026-12-01
    // reads back with slashes, and Viewer, inserted without a date, shows "<null>".
    EXPECT_EQ(h.history_rows(), (std::vector<std::string>{"Editor|2026/12/01|2026/12/22|1",
                                                          "Viewer|<null>|2027/01/05|2"}));
    // A cycle that found no programs is numbered on all the same.
    h.today = "2027/02/01";
    h.window.click(Button::Command4);
    EXPECT_EQ(h.facts_history_rows(),
              (std::vector<std::string>{
                  "10.0.0.1|523|Windows 10 Pro|ops|2026/12/01|2026/12/22|1",
                  "10.0.0.2|<null>|<null>|<null>|<null>|2026/12/22|1",
                  "10.0.0.1|1024|Windows 10 Pro|ops|2026/12/01|2027/01/05|2",
                  "10.0.0.2|<null>|<null>|<null>|<null>|2027/01/05|2",
                  "10.0.0.1|1024|Windows 10 Pro|ops|2026/12/01|2027/02/01|3",
                  "10.0.0.2|<null>|<null>|<null>|<null>|2027/02/01|3",
              }));
    // One question for each of the three clicks, the one that found no programs included.
    EXPECT_EQ(h.window.questions().size(), 3u);
}

TEST(FlagResetTest, AFactsTableThatCannotBeMadeLeavesTheFactsOutAndSaysSo) {
    RunsHarness h;
    h.add_host_row("10.0.0.1", true);
    h.execute("INSERT INTO Application_Table (IP_Address, Program_Name) VALUES ('10.0.0.1', 'A')");
    // An account that may not create tables, on a database made before the facts were kept.
    h.fail_sql = [](std::string_view sql) {
        // The statement is lowered first so that keyword case does not matter. Both parts must
        // match, which lets the other tables be created and only System_History fail.
        const std::string text = lower_ascii(sql);
        return text.find("create table") != std::string::npos &&
               text.find("system_history") != std::string::npos;
    };
    h.window.click(Button::Command4);
    // Losing the facts does not stop the reset: the flag is cleared, the program reaches its
    // history, and one report line tells what was left out.
    EXPECT_TRUE(h.runs->last_reset_done());
    EXPECT_EQ(flags(h), std::vector<std::string>{"False"});
    EXPECT_EQ(h.history_rows().size(), 1u);
    EXPECT_FALSE(h.has_table("System_History"));
    ASSERT_EQ(h.lines.size(), 1u);
    EXPECT_TRUE(h.lines[0].starts_with(
        "the hosts' facts of this cycle were not kept: cannot create System_History: "))
        << h.lines[0];
}

TEST(FlagResetTest, AHostTableWithoutEveryFactColumnKeepsTheProgramsAlone) {
    RunsHarness h;
    h.execute("Drop Table System_Information;");
    // Only the address and the flag remain. That is enough for add_host_row, which sets no other
    // column unless asked, but not for a copy of the facts.
    h.execute("Create Table System_Information (IP_address VARCHAR(50), update_flag BIT)");
    h.add_host_row("10.0.0.1", true);
    h.execute("INSERT INTO Application_Table (IP_Address, Program_Name) VALUES ('10.0.0.1', 'A')");
    h.today = "2026/12/22";
    h.window.click(Button::Command4);
    EXPECT_TRUE(h.runs->last_reset_done());
    EXPECT_EQ(flags(h), std::vector<std::string>{"False"});
    const std::vector<std::string> kept = h.history_rows();
    ASSERT_EQ(kept.size(), 1u);
    // A column that holds nothing but 1 reads back as Yes, so the cycle is left out here.
    EXPECT_TRUE(kept[0].starts_with("A|<null>|2026/12/22|")) << kept[0];
    EXPECT_FALSE(h.has_table("System_History"));
}

TEST(FlagResetTest, CancelledInTheWindowChangesNothing) {
    RunsHarness h;
    h.add_host_row("10.0.0.1", true);
    h.execute("INSERT INTO Application_Table (IP_Address, Program_Name) VALUES ('10.0.0.1', 'A')");
    // Makes the window answer no, so the question is still recorded but the reset must stop there.
    h.window.set_confirm_answer(false);
    h.window.click(Button::Command4);
    EXPECT_EQ(h.window.questions(), std::vector<std::string>{std::string(kFlagResetQuestion)});
    EXPECT_EQ(flags(h), std::vector<std::string>{"True"});
    EXPECT_EQ(h.program_count(), 1);
}

TEST(FlagResetTest, DatabaseWithoutTheHostTableIsRefusedAndNothingIsCreated) {
    RunsHarness h;
    h.execute("Drop Table System_Information;");
    h.execute("Drop Table Application_Table;");
    h.window.click(Button::Command4);
    EXPECT_TRUE(h.runs->last_reset_unusable());
    EXPECT_EQ(h.window.messages(),
              std::vector<std::string>{"データベースを使用できません（調査用の表がありません）"});
    // No value, as opposed to 0, tells that the table is absent and not merely empty.
    EXPECT_EQ(h.program_count(), std::nullopt) << "no Application_Table was created";
    // The refusal has to come before the confirmation, so the user is not asked about a reset that
    // cannot run.
    EXPECT_TRUE(h.window.questions().empty());
}

TEST(FlagResetTest, MissingDatabaseChangesNothingButTheCounters) {
    RunsHarness h;
    h.services.database_path = h.database_path() + ".missing";
    // Built after the path was changed and called directly, because Command4 is bound to the
    // harness's own Runs, which was made with the existing database.
    Runs runs(h.window, h.services);
    h.window.set_text(Field::txtTotal, "3");
    runs.Flag_Reset();
    EXPECT_EQ(h.window.text(Field::txtTotal), "");
    // SQLite by default creates a file when it opens a path that does not exist, so the reset must
    // not leave an empty database behind.
    EXPECT_FALSE(std::filesystem::exists(h.services.database_path));
}

}  // namespace
}  // namespace sandpiper::testing
