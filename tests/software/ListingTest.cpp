#include <string>

#include "SoftwareFixture.h"
#include "base/TextRules.h"
#include "software/EntryReader.h"

namespace sandpiper::testing {
namespace {

TEST_F(SoftwareTest, OnlyEntriesWithANameAndACommandAreNumberedInEnumerationOrder) {
    // 150 direct subkeys; every fifth lacks a name, a command, or has a blank command.
    std::vector<std::string> expected;
    for (int i = 1; i <= 150; ++i) {
        Entry e{.key = "K" + std::to_string(i), .name = "Program " + std::to_string(i)};
        if (i % 5 == 0) {
            if (i % 3 == 0)
                e.name.clear();
            else if (i % 3 == 1)
                e.command.clear();
            else
                e.command = " ";
        } else {
            expected.push_back(e.name);
        }
        add_entry(*tree, e);
    }
    ASSERT_EQ(expected.size(), 120u);
    EXPECT_EQ(run(ListingKind::RemoteDisplay), WalkEnding::Complete);
    EXPECT_EQ(column(1), expected);
    std::vector<std::string> numbers;
    for (int n = 1; n <= 120; ++n) numbers.push_back(std::to_string(n));
    EXPECT_EQ(column(0), numbers);
}

TEST_F(SoftwareTest, UnreadableSubkeyCountRowKeepsTheNumbersConsecutive) {
    add_flat(*tree, 3);
    tree->fail(MemoryRegistry::Op::QueryInfo, uninstall("P2"), win32::ERROR_ACCESS_DENIED);
    for (ListingKind kind : {ListingKind::LocalDisplay, ListingKind::Batch}) {
        SCOPED_TRACE(kind_name(kind));
        programs.rows.clear();
        EXPECT_EQ(run(kind), WalkEnding::Complete);
        EXPECT_EQ(column(0), (std::vector<std::string>{"1", "取得できません", "2", "3"}));
        EXPECT_EQ(column(1),
                  (std::vector<std::string>{"Program P1", "", "Program P2", "Program P3"}));
    }
    EXPECT_EQ(programs.rows.size(), 3u) << "the unreadable row is never stored";
}

TEST_F(SoftwareTest, MissingValuesShowOneBlankOnScreenAndStayNullInTheTable) {
    add_entry(*tree, {.key = "Bare", .name = "Bare Tool"});
    add_entry(*tree, {.key = "Full",
                      .name = "Full Tool",
                      .version = "2.1",
                      .date = "20041103",
                      .product_id = "55555-OEM"});

    EXPECT_EQ(run(ListingKind::RemoteDisplay), WalkEnding::Complete);
    EXPECT_EQ(list.row_text(0, 2), " ");
    EXPECT_EQ(list.row_text(0, 3), " ");
    EXPECT_EQ(list.row_text(0, 4), " ");

    EXPECT_EQ(run(ListingKind::Batch), WalkEnding::Complete);
    EXPECT_EQ(list.row_text(0, 2), "");
    EXPECT_EQ(list.row_text(0, 4), "");
    // The storing leaves the blank values Null; the listing hands them on as read.
    ASSERT_EQ(programs.rows.size(), 2u);
    EXPECT_EQ(programs.rows[0].Program_Name, "Bare Tool");
    EXPECT_FALSE(Greater_Than_Blank(programs.rows[0].Version));
    EXPECT_FALSE(Greater_Than_Blank(programs.rows[0].Install_Date));
    EXPECT_FALSE(Greater_Than_Blank(programs.rows[0].Product_ID));
    EXPECT_EQ(programs.rows[1].Version, "2.1");
    EXPECT_EQ(programs.rows[1].Install_Date, "20041103");
    EXPECT_EQ(programs.rows[1].Product_ID, "55555-OEM");
}

// The value buffer holds 1024 bytes of the system code page, terminating NUL included.
TEST_F(SoftwareTest, UninstallCommandMustFitTheBufferInCp932Bytes) {
    std::string fits;
    for (int i = 0; i < 511; ++i) fits += "あ";  // two CP932 bytes each, three in UTF-8
    fits += "x";                                 // 1023 bytes
    std::string too_long;
    for (int i = 0; i < 512; ++i) too_long += "あ";  // 1024 bytes: no room for the NUL
    add_entry(*tree, {.key = "Fits", .name = "Fits", .command = fits});
    add_entry(*tree, {.key = "Long", .name = "Too long", .command = too_long});
    EXPECT_EQ(run(ListingKind::LocalDisplay), WalkEnding::Complete);
    EXPECT_EQ(column(1), (std::vector<std::string>{"Fits"}));
}

TEST_F(SoftwareTest, EntryReaderCells) {
    const std::string path = uninstall("E");
    struct Case {
        const char* what;
        std::function<void()> setup;
        EntryRecord expected;
    } cases[] = {
        {"full entry",
         [&] {
             tree->set_string(path, "DisplayName", "名前");
             tree->set_string(path, "DisplayVersion", "1.0");
             tree->set_string(path, "InstallDate", "20050401");
             tree->set_string(path, "ProductID", "ID-9");
             tree->set_string(path, "UninstallString", "remove E");
         },
         {"名前", "1.0", "20050401", "ID-9", "remove E"}},
        {"name without command",
         [&] { tree->set_string(path, "DisplayName", "Orphan"); },
         {"", " ", " ", " ", ""}},
        {"command without name",
         [&] { tree->set_string(path, "UninstallString", "remove E"); },
         {" ", " ", " ", " ", "remove E"}},
        // A number is its raw bytes up to the first zero byte; one without a zero byte
        // never runs on into what the name's read left in the buffer.
        {"numbers",
         [&] {
             tree->set_string(path, "DisplayName", "A long display name");
             tree->set_dword(path, "DisplayVersion", 0x35);
             tree->set_dword(path, "InstallDate", 0x34333231);
             tree->set_string(path, "UninstallString", "remove E");
         },
         {"A long display name", "5", "1234", " ", "remove E"}},
        {"key that cannot be opened",
         [&] {
             tree->set_string(path, "UninstallString", "remove E");
             tree->fail(MemoryRegistry::Op::Open, path, win32::ERROR_ACCESS_DENIED);
         },
         {"", " ", " ", " ", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tree = std::make_shared<MemoryRegistry>();
        tree->add_key(path);
        c.setup();
        auto host = tree;
        RegistryService service([host] { return host; }, nullptr);
        for (std::string_view target : {std::string_view(""), kRemoteHost}) {
            network->add_host(std::string(kRemoteHost), host);
            RegistryService remote([] { return std::make_shared<MemoryRegistry>(); }, network);
            Registry& registry = target.empty() ? static_cast<Registry&>(service) : remote;
            EntryRecord record;
            Entry_Read(registry, target, path, record);
            EXPECT_EQ(record.program_name, c.expected.program_name);
            EXPECT_EQ(record.version, c.expected.version);
            EXPECT_EQ(record.install_date, c.expected.install_date);
            EXPECT_EQ(record.product_id, c.expected.product_id);
            EXPECT_EQ(record.uninstall_command, c.expected.uninstall_command);
            EXPECT_EQ(service.open_handles() + remote.open_handles(), 0u);
        }
    }
}

}  // namespace
}  // namespace sandpiper::testing
