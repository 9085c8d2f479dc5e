#include "app/Summary.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/HeadlessWindow.h"
#include "app/WindowRoutines.h"

namespace sandpiper {
namespace {

// The eight field lines as a window right after start-up gives them, with `user_line` as
// line 8 and `address` behind line 1.
std::string field_lines(const std::string& address, const std::string& user_line) {
    return "IPアドレス : " + address +
           "\r\n"
           "メーカー : \r\n"
           "モデル : \r\n"
           "CPU : \r\n"
           "メモリ : \r\n"
           "HardDiskモデル : \r\n"
           "OSの種類 :  \r\n"
           "パソコン利用者 : " +
           user_line + "\r\n";
}

struct SummaryCase {
    const char* name;
    std::function<void(HeadlessWindow&)> arrange;
    std::string expected;
};

TEST(SummaryTest, CopiesTheFieldsAndRowsExactly) {
    const SummaryCase cases[] = {
        {"right after start-up: line 7 ends in the OS blank, line 8 in two blanks",
         [](HeadlessWindow&) {}, field_lines("", "  ")},
        {"a user without a directory row: the ID and four blanks",
         [](HeadlessWindow& w) {
             w.set_text(Field::txtCurrentUser, "TANAKA");
             w.set_text(Field::txtName, " ");
             w.set_text(Field::txtPosition, " ");
         },
         field_lines("", "TANAKA    ")},
        {"nobody logged on locally",
         [](HeadlessWindow& w) { w.set_text(Field::txtCurrentUser, "STATUS LOGOFF"); },
         field_lines("", "STATUS LOGOFF  ")},
        {"the address as typed, not normalised",
         [](HeadlessWindow& w) { w.set_text(Field::txtJyoKen, "192.168.001.010"); },
         field_lines("192.168.001.010", "  ")},
        {"program rows: empty sub-items keep their separators, a blank adds itself",
         [](HeadlessWindow& w) {
             const int first = w.add_row("1");
             w.set_sub_item(first, 1, "Editor");
             const int second = w.add_row("2");
             w.set_sub_item(second, 1, "Viewer");
             w.set_sub_item(second, 2, " ");
             w.set_sub_item(second, 3, "20240105");
             w.set_sub_item(second, 4, "X-1");
         },
         field_lines("", "  ") + "1  Editor   \r\n2  Viewer   20240105 X-1\r\n"},
    };
    for (const SummaryCase& c : cases) {
        HeadlessWindow window;
        Reset_Display(window, false, false);
        c.arrange(window);
        EXPECT_EQ(Summary_Text(window), c.expected) << c.name;
    }
}

TEST(SummaryTest, FullFieldsFillEveryLabel) {
    HeadlessWindow window;
    Reset_Display(window, false, false);
    window.set_text(Field::MakerView, "Maker");
    window.set_text(Field::txtModel, "M-1");
    window.set_text(Field::txtCpu, "2400");
    window.set_text(Field::txtMemory, "8192");
    window.set_text(Field::txtHardDisk, "DISK 1");
    window.set_text(Field::txtOsName, "Windows 10");
    window.set_text(Field::txtCurrentUser, "SATO");
    window.set_text(Field::txtName, "佐藤");
    window.set_text(Field::txtPosition, "課長");
    EXPECT_EQ(Summary_Text(window),
              "IPアドレス : \r\nメーカー : Maker\r\nモデル : M-1\r\nCPU : 2400\r\n"
              "メモリ : 8192\r\nHardDiskモデル : DISK 1\r\nOSの種類 : Windows 10\r\n"
              "パソコン利用者 : SATO 佐藤 課長\r\n");
}

TEST(SummaryTest, EscapeControlsWritesOutEveryControlAndKeepsTheRest) {
    const struct {
        std::string text, shown;
    } cases[] = {
        {"Editor 2.0 (x64)", "Editor 2.0 (x64)"},
        {"日本語エディター", "日本語エディター"},
        {"C:\\Program Files\\", "C:\\Program Files\\"},
        {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
        {"a\r\nb\tc", "a\\x0d\\x0ab\\x09c"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x7f", "\\x7f"},
        {"\xc2\x9b"
         "31m",
         "\\u009b31m"},            // C1 CSI, as UTF-8
        {"\xc2\xa0", "\xc2\xa0"},  // no-break space: printable
        {"\x9b"
         "31m\xff",
         "\\x9b31m\\xff"},                             // bytes that are not UTF-8
        {"\xe3\x81", "\\xe3\\x81"},                    // a cut sequence
        {"\xc0\xaf", "\\xc0\\xaf"},                    // an overlong one
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(escape_controls(c.text), c.shown) << c.shown;
}

TEST(SummaryTest, TerminalTextEscapesFieldsAndCellsButKeepsTheLines) {
    HeadlessWindow window;
    Reset_Display(window, false, false);
    window.set_text(Field::MakerView, "Maker\x1b[31m");
    window.set_text(Field::txtCurrentUser, "SATO\r\n");
    const int row = window.add_row("1");
    window.set_sub_item(row, 1, "Evil\r\nFake line");
    window.set_sub_item(row, 4, "\x1b[2J");
    const std::string exact = Summary_Text(window);
    const std::string shown = Summary_Text_For_Terminal(window);
    EXPECT_EQ(shown,
              "IPアドレス : \r\nメーカー : Maker\\x1b[31m\r\nモデル : \r\nCPU : \r\n"
              "メモリ : \r\nHardDiskモデル : \r\nOSの種類 :  \r\n"
              "パソコン利用者 : SATO\\x0d\\x0a  \r\n"
              "1  Evil\\x0d\\x0aFake line   \\x1b[2J\r\n");
    EXPECT_NE(exact, shown);
    EXPECT_NE(exact.find("Evil\r\nFake line"), std::string::npos) << "the copy stays exact";

    // Text without controls is shown exactly as it is copied.
    HeadlessWindow plain;
    Reset_Display(plain, false, false);
    plain.set_text(Field::txtName, "佐藤");
    EXPECT_EQ(Summary_Text_For_Terminal(plain), Summary_Text(plain));
}

}  // namespace
}  // namespace sandpiper
