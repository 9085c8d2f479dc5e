#include "app/HeadlessWindow.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace sandpiper {
namespace {

TEST(HeadlessWindow, RowsReadBackByColumnAndUnsetSubItemsAreEmpty) {
    HeadlessWindow w;
    EXPECT_EQ(w.add_row("1"), 0);
    EXPECT_EQ(w.add_row("2"), 1);
    w.set_sub_item(0, 1, "Editor");
    w.set_sub_item(0, 4, "PID-1");
    w.set_sub_item(1, 2, " ");
    w.set_sub_item(5, 1, "no such row");
    w.set_sub_item(0, 5, "no such column");

    ASSERT_EQ(w.row_count(), 2);
    const std::vector<std::vector<std::string>> expected = {
        {"1", "Editor", "", "", "PID-1"},
        {"2", "", " ", "", ""},
    };
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 5; ++column)
            EXPECT_EQ(w.row_text(row, column), expected[row][column]) << row << "," << column;
    EXPECT_EQ(w.row_text(2, 0), "");
    EXPECT_EQ(w.row_text(0, 5), "");

    w.clear_rows();
    EXPECT_EQ(w.row_count(), 0);
    EXPECT_EQ(w.add_row("1"), 0);
}

TEST(HeadlessWindow, AddressBoxStopsAtFifteenCharactersAndOtherFieldsRefuseTyping) {
    HeadlessWindow w;
    EXPECT_TRUE(w.type_text(Field::txtJyoKen, "192.168.100."));
    EXPECT_TRUE(w.type_text(Field::txtJyoKen, "1001"));
    EXPECT_EQ(w.text(Field::txtJyoKen), "192.168.100.100");

    // Characters, not bytes: sixteen two-byte characters keep fifteen whole ones.
    w.set_text(Field::txtJyoKen, "");
    std::string wide;
    for (int i = 0; i < 16; ++i) wide += "\xC3\xA9";  // U+00E9
    w.type_text(Field::txtJyoKen, wide);
    EXPECT_EQ(w.text(Field::txtJyoKen), wide.substr(0, 30));

    EXPECT_FALSE(w.type_text(Field::txtCpu, "999"));
    EXPECT_EQ(w.text(Field::txtCpu), "");
    // The program itself writes any length into the read-only fields.
    const std::string long_text(300, 'x');
    w.set_text(Field::txtHardDisk, long_text);
    EXPECT_EQ(w.text(Field::txtHardDisk), long_text);
}

TEST(HeadlessWindow, MessageBoxesAreRecordedInOrderEchoedAndObserved) {
    HeadlessWindow w;
    std::ostringstream echo;
    std::vector<std::string> seen;
    w.echo_messages_to(&echo);
    w.set_message_hook([&](std::string_view text) { seen.emplace_back(text); });
    w.message_box("電源が入っていないか、通信ができない状況です");
    w.message_box("データ作成完了");

    const std::vector<std::string> expected = {"電源が入っていないか、通信ができない状況です",
                                               "データ作成完了"};
    EXPECT_EQ(w.messages(), expected);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(echo.str(), "電源が入っていないか、通信ができない状況です\nデータ作成完了\n");
}

TEST(HeadlessWindow, FailingClipboardReportsFalseAndKeepsItsText) {
    HeadlessWindow w;
    EXPECT_TRUE(w.set_clipboard("a\r\nb\r\n"));
    EXPECT_EQ(w.clipboard(), "a\r\nb\r\n");
    w.set_clipboard_fails(true);
    EXPECT_FALSE(w.set_clipboard("other"));
    EXPECT_EQ(w.clipboard(), "a\r\nb\r\n");
}

TEST(HeadlessWindow, ExitPressedWhileARunPumpsEvents) {
    HeadlessWindow w;
    int exits = 0;
    int searches = 0;
    w.on_click(Button::Command5, [&] { ++exits; });
    w.on_click(Button::Command1, [&] {
        ++searches;
        w.set_enabled(Button::Command1, false);
        for (int i = 0; i < 3 && exits == 0; ++i) w.process_events();
    });
    w.set_process_events_hook([&] {
        EXPECT_FALSE(w.click(Button::Command1));  // disabled while it runs
        EXPECT_TRUE(w.click(Button::Command5));
    });

    EXPECT_TRUE(w.click(Button::Command1));
    EXPECT_EQ(searches, 1);
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(w.process_events_count(), 1);
    EXPECT_FALSE(w.click(Button::Command2));  // no handler set
}

TEST(HeadlessWindow, FocusMovesBetweenFieldsAndList) {
    HeadlessWindow w;
    EXPECT_FALSE(w.focused_field().has_value());
    w.focus(Field::txtJyoKen);
    EXPECT_EQ(w.focused_field(), Field::txtJyoKen);
    w.focus_list();
    EXPECT_FALSE(w.focused_field().has_value());
    EXPECT_TRUE(w.list_has_focus());
    w.focus(Field::txtJyoKen);
    EXPECT_FALSE(w.list_has_focus());
}

}  // namespace
}  // namespace sandpiper
