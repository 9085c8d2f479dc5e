#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "app/Messages.h"
#include "app/WindowRoutines.h"
#include "tests/app/RunsHarness.h"

namespace sandpiper::testing {
namespace {

constexpr std::array<Field, 9> kFactFields = {
    Field::MakerView, Field::txtModel,       Field::txtCpu,  Field::txtMemory,  Field::txtHardDisk,
    Field::txtOsName, Field::txtCurrentUser, Field::txtName, Field::txtPosition};
using Facts = std::array<std::string, 9>;

const Facts kBlank = {"", "", "", "", "", " ", "", "", ""};
Facts surveyed(const std::string& user, const std::string& name, const std::string& position) {
    return {"Maker", "Model-1", "2400",  "524", "DISK-1", "Windows 10 Pro 6.3 19045 ",
            user,    name,      position};
}

std::vector<std::string> list_items(const HeadlessWindow& w) {
    std::vector<std::string> items;
    for (int row = 0; row < w.row_count(); ++row) items.push_back(w.row_text(row, 0));
    return items;
}

struct SearchCase {
    const char* name;
    std::string typed;
    std::function<void(RunsHarness&)> arrange;
    Facts facts;
    std::vector<std::string> list;
    std::vector<std::string> messages;
};

TEST(SearchRunTest, OutcomesShowTheFieldsListMessageAndButtonsOfEachPath) {
    const std::vector<SearchCase> cases = {
        {"host not answering",
         "10.0.0.1",
         [](RunsHarness& h) {
             h.add_host("10.0.0.1");
             h.set_port_state("10.0.0.1", 9);
         },
         kBlank,
         {},
         {std::string(kNotReachableMessage)}},
        {"not a Windows PC",
         "10.0.0.1",
         [](RunsHarness& h) {
             h.add_host("10.0.0.1");
             h.set_adapter("10.0.0.1", "-1");
         },
         kBlank,
         {},
         {std::string(kNotWindowsMessage)}},
        {"no user",
         "10.0.0.1",
         [](RunsHarness& h) { h.add_host("10.0.0.1", {.user = ""}); },
         kBlank,
         {},
         {std::string(kNoRightsMessage)}},
        {"registry refuses the operator",
         "10.0.0.1",
         [](RunsHarness& h) { h.refuse_registry("10.0.0.1", win32::ERROR_ACCESS_DENIED); },
         kBlank,
         {},
         {std::string(kNoRightsMessage)}},
        {"key tree unreadable",
         "10.0.0.1",
         [](RunsHarness& h) {
             h.add_host("10.0.0.1")
                 ->fail(MemoryRegistry::Op::EnumKey,
                        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                        win32::ERROR_ACCESS_DENIED);
         },
         kBlank,
         {},
         {std::string(kNoRightsMessage)}},
        {"native key tree unreadable, 32-bit programs listed",
         "10.0.0.1",
         [](RunsHarness& h) {
             const auto host = h.add_host("10.0.0.1");
             host->fail(MemoryRegistry::Op::EnumKey,
                        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                        win32::ERROR_ACCESS_DENIED);
             const std::string wow =
                 "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tool";
             host->set_string(wow, "DisplayName", "Tool 32-bit");
             host->set_string(wow, "UninstallString", "remove-tool");
         },
         surveyed("tanaka", " ", " "),
         {"1"},
         {}},
        {"a user not in ID_Table",
         "10.0.0.1",
         [](RunsHarness& h) { h.add_host("10.0.0.1"); },
         surveyed("tanaka", " ", " "),
         {"1", "2"},
         {}},
        {"a Null name",
         "10.0.0.1",
         [](RunsHarness& h) {
             h.add_host("10.0.0.1");
             h.add_directory_row("TANAKA", std::nullopt, "課長");
         },
         surveyed("tanaka", " ", "課長"),
         {"1", "2"},
         {}},
        {"a user found, the address typed with leading zeros",
         "010.000.000.001",
         [](RunsHarness& h) {
             h.add_host("10.0.0.1");
             h.add_directory_row("TANAKA", "田中 太郎", "主任");
         },
         surveyed("tanaka", "田中 太郎", "主任"),
         {"1", "2"},
         {}},
        {"a user ID with an apostrophe is just a name",
         "10.0.0.1",
         [](RunsHarness& h) {
             h.add_host("10.0.0.1", {.user = "o'brien"});
             h.add_directory_row("O'BRIEN", "オブライエン", "顧問");
         },
         surveyed("o'brien", "オブライエン", "顧問"),
         {"1", "2"},
         {}},
        {"two blanks are an address",
         "  ",
         [](RunsHarness& h) { h.add_host("10.0.0.1"); },
         kBlank,
         {},
         {std::string(kNotReachableMessage)}},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.name);
        RunsHarness h;
        c.arrange(h);
        // What a previous search and batch left on the window.
        h.window.add_row("old");
        h.window.set_text(Field::txtNokori, "5");
        h.window.set_text(Field::txtTotal, "9");
        std::vector<bool> enabled_at_message;
        h.window.set_message_hook([&](std::string_view) {
            enabled_at_message.push_back(h.window.is_enabled(Button::Command1));
        });
        h.type_address(c.typed);

        ASSERT_TRUE(h.window.click(Button::Command1));

        for (std::size_t i = 0; i < kFactFields.size(); ++i) {
            EXPECT_EQ(h.window.text(kFactFields[i]), c.facts[i]) << "field " << i;
        }
        EXPECT_EQ(h.window.text(Field::txtNokori), "");
        EXPECT_EQ(h.window.text(Field::txtTotal), "");
        EXPECT_EQ(h.window.text(Field::txtJyoKen), c.typed);
        EXPECT_EQ(list_items(h.window), c.list);
        EXPECT_EQ(h.window.messages(), c.messages);
        for (const Button b : kRunButtons) EXPECT_TRUE(h.window.is_enabled(b));
        EXPECT_EQ(h.window.focused_field(), Field::txtJyoKen);
        // Only the no-user path brings the buttons back before its box.
        if (!c.messages.empty()) {
            ASSERT_EQ(enabled_at_message.size(), 1u);
            EXPECT_EQ(enabled_at_message[0],
                      std::string(c.name) == "no user" ||
                          std::string(c.name) == "registry refuses the operator");
        }
        EXPECT_EQ(h.local().total_calls(), 0u) << "a remote search never reads this computer";
    }
}

TEST(SearchRunTest, RemoteSearchTestsTheNormalisedAddressAndListsThePrograms) {
    RunsHarness h;
    h.add_host("10.0.0.1");
    h.type_address("10. 0.0.001");
    h.window.click(Button::Command1);
    EXPECT_EQ(h.runs->TargetAddress(), "10.0.0.1");
    EXPECT_EQ(h.port_checks, std::vector<std::string>{"10.0.0.1"});
    EXPECT_EQ(h.adapter_queries, std::vector<std::string>{"10.0.0.1"});
    EXPECT_EQ(h.runs->connection_state(), "7");
    ASSERT_EQ(h.window.row_count(), 2);
    EXPECT_EQ(h.window.row_text(1, 1), "Viewer");
    EXPECT_EQ(h.window.row_text(1, 2), "2.1");
    EXPECT_EQ(h.window.row_text(1, 3), "20240105");
    EXPECT_TRUE(h.pings.empty()) << "the search does not ping";
}

TEST(SearchRunTest, EachFailureTellsTheOperatorWhyBeforeTheMessage) {
    struct Case {
        const char* name;
        std::function<void(RunsHarness&)> arrange;
        std::string line;
        bool broken;
    } cases[] = {
        {"off", [](RunsHarness& h) { h.set_port_state("10.0.0.1", 9); },
         "10.0.0.1: no answer on TCP port 139 (off or unreachable)", false},
        {"refused", [](RunsHarness& h) { h.refuse_registry("10.0.0.1", 5); },
         "10.0.0.1: no logged-on user name could be read", false},
        // The survey runs to its end, then says that what it shows may be short.
        {"broken during the listing",
         [](RunsHarness& h) { h.network().break_from("10.0.0.1", 9, "signature check failed"); },
         "10.0.0.1: connection broken during the survey: signature check failed; what is "
         "shown may be incomplete",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunsHarness h;
        h.add_host("10.0.0.1");
        h.add_directory_row("TANAKA", "田中", "主任");
        c.arrange(h);
        h.type_address("10.0.0.1");
        h.window.click(Button::Command1);
        ASSERT_FALSE(h.lines.empty());
        EXPECT_EQ(h.lines.back(), c.line);
        EXPECT_EQ(h.runs->last_survey_broken(), c.broken);
    }
}

TEST(SearchRunTest, BlankAddressSurveysThisComputer) {
    struct Case {
        const char* typed;
        std::string local_user;
        const char* shown_user;
    } cases[] = {{"", "suzuki", "suzuki"}, {" ", "suzuki", "suzuki"}, {"", "", "STATUS LOGOFF"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("typed '") + c.typed + "' user '" + c.local_user + "'");
        RunsHarness h;
        h.add_host("10.0.0.1");
        // A remote search first: the blank search that follows must not reuse its target.
        h.type_address("10.0.0.1");
        h.window.click(Button::Command1);
        ASSERT_EQ(h.window.text(Field::txtCurrentUser), "tanaka");

        fill_host(h.local(), {.user = c.local_user,
                              .maker = "LocalMaker",
                              .programs = {{"dpkg-one", "1"}, {"dpkg-two", "2"}, {"x", ""}}});
        h.port_checks.clear();
        h.type_address(c.typed);
        h.window.click(Button::Command1);

        EXPECT_TRUE(h.port_checks.empty());
        EXPECT_TRUE(h.window.messages().empty());
        EXPECT_EQ(h.runs->TargetAddress(), "");
        EXPECT_EQ(h.window.text(Field::MakerView), "LocalMaker");
        EXPECT_EQ(h.window.text(Field::txtCurrentUser), c.shown_user);
        // Nobody logged on: no lookup, the name and position stay empty.
        const std::string looked_up = c.local_user.empty() ? "" : " ";
        EXPECT_EQ(h.window.text(Field::txtName), looked_up);
        EXPECT_EQ(h.window.text(Field::txtPosition), looked_up);
        EXPECT_EQ(h.window.row_count(), 3);
        EXPECT_EQ(h.window.row_text(2, 2), " ") << "a missing version shows as one blank";
        for (const Button b : kRunButtons) EXPECT_TRUE(h.window.is_enabled(b));
    }
}

TEST(SearchRunTest, ClearEmptiesTheWindowAndForgetsTheTarget) {
    RunsHarness h;
    h.add_host("10.0.0.1");
    h.type_address("10.0.0.1");
    h.window.click(Button::Command1);
    h.window.set_text(Field::txtTotal, "3");
    ASSERT_EQ(h.runs->TargetAddress(), "10.0.0.1");

    ASSERT_TRUE(h.window.click(Button::Command2));
    EXPECT_EQ(h.window.text(Field::txtJyoKen), "");
    for (std::size_t i = 0; i < kFactFields.size(); ++i) {
        EXPECT_EQ(h.window.text(kFactFields[i]), kBlank[i]);
    }
    EXPECT_EQ(h.window.text(Field::txtTotal), "");
    EXPECT_EQ(h.window.row_count(), 0);
    EXPECT_EQ(h.runs->TargetAddress(), "");
}

TEST(SearchRunTest, CopyPutsTheSummaryOnTheClipboardOrSaysItCouldNot) {
    RunsHarness h;
    h.add_host("10.0.0.1");
    h.type_address("010.0.0.1");
    h.window.click(Button::Command1);
    ASSERT_TRUE(h.window.click(Button::cmdCopy));
    EXPECT_EQ(h.window.clipboard(),
              "IPアドレス : 010.0.0.1\r\nメーカー : Maker\r\nモデル : Model-1\r\nCPU : 2400\r\n"
              "メモリ : 524\r\nHardDiskモデル : DISK-1\r\nOSの種類 : Windows 10 Pro 6.3 19045 \r\n"
              "パソコン利用者 : tanaka    \r\n1  Editor 1.0 20240105  \r\n"
              "2  Viewer 2.1 20240105  \r\n");
    EXPECT_TRUE(h.window.messages().empty());

    h.window.set_clipboard_fails(true);
    h.window.click(Button::cmdCopy);
    EXPECT_EQ(h.window.messages(), std::vector<std::string>{std::string(kClipboardFailedMessage)});
    EXPECT_EQ(h.window.focused_field(), Field::txtJyoKen);
}

}  // namespace
}  // namespace sandpiper::testing
