#include "app/Summary.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "app/SurveyResult.h"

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

// A survey result as a fresh window shows it, and the address box's text.
struct Shown {
    std::string address;
    SurveyResult result;
    void set(HostFact fact, std::string_view text) { result.facts.set(fact, text); }
    // A row of the item text `number`, the sub-items given and the rest never set.
    void row(std::string number, std::string name, std::string version = "", std::string date = "",
             std::string id = "") {
        result.rows.push_back({std::move(number), std::move(name), std::move(version),
                               std::move(date), std::move(id)});
    }
    std::string summary() const { return Summary_Text(address, result); }
};

struct SummaryCase {
    const char* name;
    std::function<void(Shown&)> arrange;
    std::string expected;
};

TEST(SummaryTest, CopiesTheFieldsAndRowsExactly) {
    const SummaryCase cases[] = {
        {"right after start-up: line 7 ends in the OS blank, line 8 in two blanks", [](Shown&) {},
         field_lines("", "  ")},
        {"a user without a directory row: the ID and four blanks",
         [](Shown& w) {
             w.set(HostFact::current_user, "TANAKA");
             w.set(HostFact::name, " ");
             w.set(HostFact::position, " ");
         },
         field_lines("", "TANAKA    ")},
        {"nobody logged on locally",
         [](Shown& w) { w.set(HostFact::current_user, "STATUS LOGOFF"); },
         field_lines("", "STATUS LOGOFF  ")},
        {"the address as typed, not normalised", [](Shown& w) { w.address = "192.168.001.010"; },
         field_lines("192.168.001.010", "  ")},
        {"program rows: empty sub-items keep their separators, a blank adds itself",
         [](Shown& w) {
             w.row("1", "Editor");
             w.row("2", "Viewer", " ", "20240105", "X-1");
         },
         field_lines("", "  ") + "1  Editor   \r\n2  Viewer   20240105 X-1\r\n"},
    };
    for (const SummaryCase& c : cases) {
        Shown window;
        c.arrange(window);
        EXPECT_EQ(window.summary(), c.expected) << c.name;
    }
}

TEST(SummaryTest, FullFieldsFillEveryLabel) {
    Shown window;
    window.set(HostFact::maker, "Maker");
    window.set(HostFact::model, "M-1");
    window.set(HostFact::central_processing_unit, "2400");
    window.set(HostFact::Memory, "8192");
    window.set(HostFact::hard_disk_model, "DISK 1");
    window.set(HostFact::operating_system, "Windows 10");
    window.set(HostFact::current_user, "SATO");
    window.set(HostFact::name, "佐藤");
    window.set(HostFact::position, "課長");
    EXPECT_EQ(window.summary(),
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
    Shown window;
    window.set(HostFact::maker, "Maker\x1b[31m");
    window.set(HostFact::current_user, "SATO\r\n");
    window.row("1", "Evil\r\nFake line", "", "", "\x1b[2J");
    const std::string exact = window.summary();
    const std::string shown = Summary_Text_For_Terminal(window.address, window.result);
    EXPECT_EQ(shown,
              "IPアドレス : \r\nメーカー : Maker\\x1b[31m\r\nモデル : \r\nCPU : \r\n"
              "メモリ : \r\nHardDiskモデル : \r\nOSの種類 :  \r\n"
              "パソコン利用者 : SATO\\x0d\\x0a  \r\n"
              "1  Evil\\x0d\\x0aFake line   \\x1b[2J\r\n");
    EXPECT_NE(exact, shown);
    EXPECT_NE(exact.find("Evil\r\nFake line"), std::string::npos) << "the copy stays exact";

    // Text without controls is shown exactly as it is copied.
    Shown plain;
    plain.set(HostFact::name, "佐藤");
    EXPECT_EQ(Summary_Text_For_Terminal(plain.address, plain.result), plain.summary());
}

}  // namespace
}  // namespace sandpiper
