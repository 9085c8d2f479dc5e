#include <functional>
#include <ostream>

#include "SoftwareFixture.h"

namespace sandpiper::testing {
namespace {

constexpr std::string_view kWowUninstall =
    "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr std::string_view kUserUninstall =
    "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr std::string_view kOffice = "Microsoft Office Professional Edition 2003";

void add_program(MemoryRegistry& tree, const std::string& key, std::string_view name) {
    tree.set_string(key, "DisplayName", name);
    tree.set_string(key, "UninstallString", "MsiExec.exe /X");
}

// A 64-bit Windows 11 PC: programs in the native tree, 32-bit programs in WOW6432Node (one
// of them a product of the table, whose ID the native registration key must not give), and
// loaded hives of two users, of a system account and of a user's classes.
class TreesTest : public SoftwareTest {
  protected:
    TreesTest() : users(std::make_shared<MemoryRegistry>()) {
        add_flat(*tree, 2, "N");
        add_other_trees();
    }

    // Everything but the native programs.
    void add_other_trees() {
        const std::string wow(kWowUninstall);
        add_program(*tree, wow + "\\OFFICE11", kOffice);
        add_program(*tree, wow + "\\Reader", "Reader 32-bit");
        tree->set_string("SOFTWARE\\WOW6432Node\\Microsoft\\Office\\11.0\\Registration\\OFFICE11",
                         "ProductID", "73931-640-0000106-57734");
        tree->set_string("SOFTWARE\\Microsoft\\Office\\11.0\\Registration\\OFFICE11", "ProductID",
                         "native-key-id");
        for (const char* sid : {"S-1-5-18", "S-1-5-21-11-22-33-1001",
                                "S-1-5-21-11-22-33-1001_Classes", "S-1-5-21-11-22-33-1002"}) {
            const std::string key = std::string(sid) + std::string(kUserUninstall);
            add_program(*users, key + "App", std::string("App of ") + sid);
        }
        network->add_users(std::string(kRemoteHost), users);
    }

    std::shared_ptr<MemoryRegistry> users;
};

const std::vector<std::string> kAllNames = {
    "Program N1",
    "Program N2",
    std::string(kOffice),
    "Reader 32-bit",
    "App of S-1-5-21-11-22-33-1001",
    "App of S-1-5-21-11-22-33-1002",
};

TEST_F(TreesTest, ThirtyTwoBitAndUserProgramsFollowTheNativeOnesNumberedOn) {
    for (ListingKind kind : {ListingKind::RemoteDisplay, ListingKind::Batch}) {
        list.clear_rows();
        programs.rows.clear();
        EXPECT_EQ(run(kind), WalkEnding::Complete) << kind_name(kind);
        EXPECT_EQ(column(0), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
        EXPECT_EQ(column(1), kAllNames) << kind_name(kind);
        // The 32-bit product's ID comes from the 32-bit programs' registration key.
        EXPECT_EQ(list.row_text(2, 4), "73931-640-0000106-57734") << kind_name(kind);
    }
    ASSERT_EQ(programs.rows.size(), kAllNames.size());
    for (std::size_t r = 0; r < kAllNames.size(); ++r) {
        EXPECT_EQ(programs.rows[r].Program_Name, kAllNames[r]);
    }
    EXPECT_EQ(programs.rows[2].Product_ID, "73931-640-0000106-57734");
    EXPECT_EQ(service().open_handles(), 0u);
    EXPECT_EQ(tree->open_keys() + users->open_keys(), 0u);
}

TEST_F(TreesTest, NativeSettingListsTheNativeTreeAlone) {
    inventory.set_views(UninstallViews::Native);
    EXPECT_EQ(run(ListingKind::RemoteDisplay), WalkEnding::Complete);
    EXPECT_EQ(column(1), (std::vector<std::string>{"Program N1", "Program N2"}));
}

TEST_F(TreesTest, ThisComputerHasNoUserHives) {
    // The in-memory tree stands for this computer too; it has a 32-bit tree, but this
    // computer's registry offers no HKEY_USERS.
    EXPECT_EQ(run(ListingKind::LocalDisplay), WalkEnding::Complete);
    EXPECT_EQ(column(1), std::vector<std::string>(kAllNames.begin(), kAllNames.begin() + 4));
}

TEST_F(TreesTest, EveryTreeIsAWalkWithItsOwnLimits) {
    // The native tree alone fills the display's 2001 entries, and the batch's climb from Y
    // to Z comes past its guard of 1000; the 32-bit and user trees are still listed after.
    add_flat(*tree, 2001, "M");
    tree->add_key(uninstall("Y\\y1"));
    tree->add_key(uninstall("Z\\z1"));
    EXPECT_EQ(run(ListingKind::RemoteDisplay), WalkEnding::EntryLimit);
    ASSERT_EQ(list.row_count(), 2001 + 4);
    EXPECT_EQ(list.row_text(2001, 0), "2002");
    EXPECT_EQ(list.row_text(2001, 1), kOffice);

    EXPECT_EQ(run(ListingKind::Batch), WalkEnding::BatchGuard);
    ASSERT_EQ(programs.rows.size(), 2003u + 4u);
    EXPECT_EQ(programs.rows[2003].Program_Name, kOffice);
    EXPECT_EQ(programs.rows[2006].Program_Name, kAllNames.back());
}

TEST_F(TreesTest, UnreadableNativeTreeLeavesTheOtherTreesListed) {
    tree->fail(MemoryRegistry::Op::Open, keys::kUninstall, win32::ERROR_ACCESS_DENIED);
    for (ListingKind kind : {ListingKind::RemoteDisplay, ListingKind::Batch}) {
        list.clear_rows();
        EXPECT_EQ(run(kind), WalkEnding::Complete) << kind_name(kind);
        EXPECT_EQ(column(0), (std::vector<std::string>{"1", "2", "3", "4"}));
        EXPECT_EQ(column(1), std::vector<std::string>(kAllNames.begin() + 2, kAllNames.end()));
    }
    EXPECT_EQ(programs.rows.size(), 4u);
    EXPECT_EQ(tree->open_keys() + users->open_keys(), 0u);
}

// A PC whose native tree gives no program, with its 32-bit and user programs.
struct NativeTreeCase {
    const char* name;
    std::function<void(MemoryRegistry&)> native;
};

void PrintTo(const NativeTreeCase& tested, std::ostream* out) {
    *out << tested.name;
}

class NativeTreeTest : public TreesTest, public ::testing::WithParamInterface<NativeTreeCase> {
  protected:
    NativeTreeTest() {
        tree = std::make_shared<MemoryRegistry>();
        users = std::make_shared<MemoryRegistry>();
        network->add_host(std::string(kRemoteHost), tree);
        GetParam().native(*tree);
        add_other_trees();
    }
};

TEST_P(NativeTreeTest, EveryOtherTreeIsStillListed) {
    for (ListingKind kind : kAllListings) {
        list.clear_rows();
        EXPECT_EQ(run(kind), WalkEnding::Complete) << kind_name(kind);
        // This computer offers no user hives.
        const std::size_t shown = kind == ListingKind::LocalDisplay ? 2 : 4;
        EXPECT_EQ(column(1),
                  std::vector<std::string>(kAllNames.begin() + 2, kAllNames.begin() + 2 + shown))
            << kind_name(kind);
        EXPECT_EQ(list.row_text(0, 0), "1");
    }
    EXPECT_EQ(programs.rows.size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(
    EmptyMissingOrRefused, NativeTreeTest,
    ::testing::Values(NativeTreeCase{"Empty",
                                     [](MemoryRegistry& host) { host.add_key(keys::kUninstall); }},
                      NativeTreeCase{"Missing", [](MemoryRegistry&) {}},
                      NativeTreeCase{"EnumerationRefused",
                                     [](MemoryRegistry& host) {
                                         add_flat(host, 2, "N");
                                         host.fail(MemoryRegistry::Op::EnumKey, keys::kUninstall,
                                                   win32::ERROR_ACCESS_DENIED);
                                     }}),
    [](const ::testing::TestParamInfo<NativeTreeCase>& tested) { return tested.param.name; });

TEST_F(TreesTest, NoReadableTreeIsAnUnreadableListing) {
    // The native tree refused, the 32-bit tree empty, and user hives without programs.
    tree = std::make_shared<MemoryRegistry>();
    network->add_host(std::string(kRemoteHost), tree);
    add_flat(*tree, 2, "N");
    tree->fail(MemoryRegistry::Op::Open, keys::kUninstall, win32::ERROR_ACCESS_DENIED);
    tree->add_key(kWowUninstall);
    users = std::make_shared<MemoryRegistry>();
    users->add_key("S-1-5-21-11-22-33-1001\\Software\\Microsoft");
    network->add_users(std::string(kRemoteHost), users);
    for (ListingKind kind : kAllListings) {
        EXPECT_EQ(run(kind), WalkEnding::EnumerationFailed) << kind_name(kind);
        EXPECT_EQ(list.row_count(), 0) << kind_name(kind);
    }
    EXPECT_TRUE(programs.rows.empty());
}

TEST(UninstallViewsSetting, NativeOrAll) {
    EXPECT_EQ(Uninstall_Views_Setting(nullptr), UninstallViews::All);
    EXPECT_EQ(Uninstall_Views_Setting(""), UninstallViews::All);
    EXPECT_EQ(Uninstall_Views_Setting("all"), UninstallViews::All);
    EXPECT_EQ(Uninstall_Views_Setting("native"), UninstallViews::Native);
    EXPECT_EQ(Uninstall_Views_Setting("wow64"), std::nullopt);
}

}  // namespace
}  // namespace sandpiper::testing
