#include "software/KeyWalk.h"

#include <algorithm>
#include <functional>

#include "SoftwareFixture.h"
#include "tests/support/ForwardingRegistry.h"

namespace sandpiper::testing {
namespace {

struct EndingCase {
    const char* tree_shape;
    std::function<void(MemoryRegistry&)> build;
    ListingKind kind;
    WalkEnding ending;
    int rows;
};

void nested_pair_with_flat(MemoryRegistry& tree, int flat, bool flat_first = false) {
    if (flat_first) add_flat(tree, flat);
    add_entry(tree, {.key = "A", .name = "Suite A"});
    add_entry(tree, {.key = "A\\a1", .name = "Part a1"});
    add_entry(tree, {.key = "B", .name = "Suite B"});
    add_entry(tree, {.key = "B\\b1", .name = "Part b1"});
    if (!flat_first) add_flat(tree, flat);
}

TEST(KeyWalkEndings, EachTreeShapeEndsAsItsListingSays) {
    const EndingCase cases[] = {
        {"flat", [](MemoryRegistry& t) { add_flat(t, 3); }, ListingKind::RemoteDisplay,
         WalkEnding::Complete, 3},
        {"flat", [](MemoryRegistry& t) { add_flat(t, 3); }, ListingKind::Batch,
         WalkEnding::Complete, 3},
        {"empty Uninstall key", [](MemoryRegistry& t) { t.add_key(keys::kUninstall); },
         ListingKind::LocalDisplay, WalkEnding::EnumerationFailed, 0},
        {"no Uninstall key", [](MemoryRegistry& t) { t.add_key("SOFTWARE\\Other"); },
         ListingKind::Batch, WalkEnding::EnumerationFailed, 0},
        // The display listings visit entry 2001 and stop; the batch has no entry limit.
        {"2005 flat", [](MemoryRegistry& t) { add_flat(t, 2005); }, ListingKind::LocalDisplay,
         WalkEnding::EntryLimit, 2001},
        {"2005 flat", [](MemoryRegistry& t) { add_flat(t, 2005); }, ListingKind::RemoteDisplay,
         WalkEnding::EntryLimit, 2001},
        {"2005 flat", [](MemoryRegistry& t) { add_flat(t, 2005); }, ListingKind::Batch,
         WalkEnding::Complete, 2005},
        // A climb with more than 1000 entries recorded ends a batch host's listing only.
        {"two nested + 1000 flat", [](MemoryRegistry& t) { nested_pair_with_flat(t, 1000); },
         ListingKind::Batch, WalkEnding::BatchGuard, 1003},
        {"two nested + 1000 flat", [](MemoryRegistry& t) { nested_pair_with_flat(t, 1000); },
         ListingKind::RemoteDisplay, WalkEnding::Complete, 1004},
        {"two nested + 10 flat", [](MemoryRegistry& t) { nested_pair_with_flat(t, 10); },
         ListingKind::Batch, WalkEnding::Complete, 14},
        // A name that does not fit the 256-character buffer ends that key's enumeration.
        {"name of 256 characters",
         [](MemoryRegistry& t) {
             for (const std::string& key : {std::string("A"), std::string(255, 'b'),
                                            std::string(256, 'c'), std::string("D")})
                 add_entry(t, {.key = key, .name = "Program " + key.substr(0, 1)});
         },
         ListingKind::RemoteDisplay, WalkEnding::Complete, 2},
        // The scan's cursor runs on past the table's last index here (to 5005) before the
        // climb; cells beyond the table read as empty.
        {"2500 flat + two nested", [](MemoryRegistry& t) { nested_pair_with_flat(t, 2500, true); },
         ListingKind::Batch, WalkEnding::BatchGuard, 2503},
        // The table ends at 4000: the batch listing stops there rather than write past it.
        {"4001 flat", [](MemoryRegistry& t) { add_flat(t, 4001); }, ListingKind::Batch,
         WalkEnding::BatchGuard, 4000},
    };
    for (const EndingCase& c : cases) {
        SCOPED_TRACE(std::string(c.tree_shape) + ", " + kind_name(c.kind));
        auto host = std::make_shared<MemoryRegistry>();
        auto net = std::make_shared<MemoryNetwork>();
        net->add_host(std::string(kRemoteHost), host);
        RegistryService service([host] { return host; }, net);
        c.build(*host);
        SoftwareInventory fresh;
        MemoryProgramList rows;
        ProgramRecorder table;
        WalkEnding ending;
        if (c.kind == ListingKind::Batch) {
            ending = fresh.Application_List_Out(service, kRemoteHost, rows, table.sink());
            EXPECT_EQ(table.rows.size(), static_cast<std::size_t>(c.rows));
        } else {
            ending = fresh.Application_List(
                service, c.kind == ListingKind::LocalDisplay ? "" : kRemoteHost, rows);
        }
        EXPECT_EQ(ending, c.ending);
        ASSERT_EQ(rows.row_count(), c.rows);
        if (c.rows > 0) {
            EXPECT_EQ(rows.row_text(c.rows - 1, 0), std::to_string(c.rows));
        }
        EXPECT_EQ(service.open_handles(), 0u);
        EXPECT_EQ(host->open_keys(), 0u);
    }
}

TEST_F(SoftwareTest, NestedKeysGetLevelTwoPathsAndTheParentTurnsOffAtItsLastSubkey) {
    add_entry(*tree, {.key = "A", .name = "Suite"});
    add_entry(*tree, {.key = "A\\a1", .name = "Part one"});
    add_entry(*tree, {.key = "A\\a2", .name = "Part two"});
    add_entry(*tree, {.key = "B", .name = "Tool"});
    EXPECT_EQ(run(ListingKind::RemoteDisplay), WalkEnding::Complete);

    const KeyTable& table = inventory.key_table();
    EXPECT_EQ(table.Key_Path[1], uninstall("A"));
    EXPECT_EQ(table.Key_Path[2], uninstall("B"));
    EXPECT_EQ(table.Key_Path[3], uninstall("A") + "\\a1");
    EXPECT_EQ(table.Key_Path[4], uninstall("A") + "\\a2");
    EXPECT_EQ(table.Key_Level[1], 1);
    EXPECT_EQ(table.Key_Level[3], 2);
    EXPECT_EQ(table.Key_Level[4], 2);
    EXPECT_EQ(table.Key_Flag[1], "OFF");
    EXPECT_EQ(inventory.walk_state().Next_Entry, 5);
    EXPECT_EQ(column(1), (std::vector<std::string>{"Suite", "Tool", "Part one", "Part two"}));
    EXPECT_EQ(column(0), (std::vector<std::string>{"1", "2", "3", "4"}));
}

// A walk over a hand-filled table, for the steps a registry tree cannot isolate.
class KeyWalkSteps : public ::testing::Test {
  protected:
    RegistryService service{[] { return std::make_shared<MemoryRegistry>(); }, nullptr};
    MemoryProgramList list;
    KeyTable table;
    WalkState state;
    ListingArrays arrays;
    KeyWalk walk{service, list, ListingKind::Batch, table, state, arrays};
};

// Oya_Check counts the parent lookups of an expansion and turns the parent "OFF" only at
// the last of its subkeys.
TEST_F(KeyWalkSteps, ParentLookupTurnsTheParentOffAtTheLastSubkeyOnly) {
    table.Key_Path[1] = "first";
    table.Key_Level[1] = 1;
    table.Key_Flag[1] = "OFF";
    table.Key_Path[2] = "parent";
    table.Key_Level[2] = 1;
    table.Key_Flag[2] = "ON";
    state.Next_Entry = 3;
    state.Child_Count = 2;
    state.Child_Seen = 1;

    std::string parent;
    walk.Oya_Check_Out(1, parent);
    EXPECT_EQ(parent, "parent");
    EXPECT_EQ(table.Key_Flag[2], "ON");
    EXPECT_EQ(state.Child_Seen, 2);
    parent.clear();
    walk.Oya_Check_Out(1, parent);
    EXPECT_EQ(parent, "parent");
    EXPECT_EQ(table.Key_Flag[2], "OFF");
    parent.clear();
    walk.Oya_Check_Out(1, parent);
    EXPECT_EQ(parent, "") << "no parent left: the text stays as the caller set it";
    EXPECT_EQ(state.Child_Seen, 2);
}

// Every expansion's last entry is its own Last_Sibling, so a consistent tree always climbs
// or descends; the scan's third outcome is reached only through the table, as here: the
// climb test reads entry i from the table's start and never meets an "OFF" last sibling,
// while the cursor walks the expansion's entries and finds no "ON" Has_Sub.
TEST_F(KeyWalkSteps, ScanThatFindsNeitherClimbNorDescentIsExhausted) {
    for (int e = 1; e <= 3; ++e) {
        table.Key_Path[e] = "k" + std::to_string(e);
        table.Key_Flag[e] = "ON";
        arrays.Has_Sub[e] = "OFF";
        arrays.Last_Sibling[e] = "k3";
    }
    state.Next_Entry = 4;
    EXPECT_EQ(walk.scan(2), KeyWalk::ScanStep::Exhausted);
    EXPECT_EQ(state.Scan_Cursor, 5);

    // The climb test looks at entry i (here entry 3), not at the entry under the cursor.
    table.Key_Flag[3] = "OFF";
    EXPECT_EQ(walk.scan(3), KeyWalk::ScanStep::Climb);
    EXPECT_EQ(state.Scan_Cursor, 5);
    // The descent test looks at the cursor, which starts at the expansion's first entry.
    arrays.Has_Sub[2] = "ON";
    EXPECT_EQ(walk.scan(2), KeyWalk::ScanStep::Descend);
    EXPECT_EQ(state.Scan_Cursor, 2);
}

// A key that answers every index with a name, as a hostile server may. It gives up by
// itself far past the bound, so that an unbounded enumeration ends too, just wrongly.
class EndlessKeyRoot final : public RegistryRoot {
  public:
    static constexpr std::uint32_t kGivesUpAt = 4 * kMaxSubKeyNames;
    std::uint32_t highest_index = 0;

    Status open_key(KeyId, std::string_view, std::uint32_t, KeyId& out) override {
        out = 1;
        return win32::ERROR_SUCCESS;
    }
    Status query_value(KeyId, std::string_view, RegValue&) override {
        return win32::ERROR_FILE_NOT_FOUND;
    }
    Status enum_key(KeyId, std::uint32_t index, std::string& name) override {
        highest_index = std::max(highest_index, index);
        if (index >= kGivesUpAt) return win32::ERROR_NO_MORE_ITEMS;
        name = "K" + std::to_string(index);
        return win32::ERROR_SUCCESS;
    }
    Status query_info_key(KeyId, std::uint32_t& sub_keys) override {
        sub_keys = 0;
        return win32::ERROR_SUCCESS;
    }
    void close_key(KeyId) override {}
};

TEST(KeyWalkEnumeration, KeyThatNeverEndsStopsAtTheSameBoundFromEveryRoot) {
    auto endless = std::make_shared<EndlessKeyRoot>();
    auto net = std::make_shared<MemoryNetwork>();
    net->add_host(std::string(kRemoteHost), endless);
    RegistryService service([endless] { return endless; }, net);
    for (const std::string& machine : {std::string(), "\\" + std::string(kRemoteHost)}) {
        SCOPED_TRACE(machine.empty() ? "this computer" : "remote");
        HKEY root = HKEY_LOCAL_MACHINE;
        if (!machine.empty()) {
            ASSERT_EQ(service.RegConnectRegistryA(machine, HKEY_LOCAL_MACHINE, root), 0u);
        }
        endless->highest_index = 0;
        MemoryProgramList list;
        KeyTable table;
        WalkState state;
        ListingArrays arrays;
        KeyWalk walk{service, list, ListingKind::RemoteDisplay, table, state, arrays};
        std::vector<std::string> names;
        EXPECT_EQ(walk.Sub_Key_Enum(root, keys::kUninstall, names),
                  static_cast<int>(kMaxSubKeyNames));
        ASSERT_EQ(names.size(), kMaxSubKeyNames);
        EXPECT_EQ(names.back(), "K" + std::to_string(kMaxSubKeyNames - 1));
        EXPECT_EQ(endless->highest_index, kMaxSubKeyNames - 1) << "asked past the bound";
        if (!machine.empty()) service.RegCloseKey(root);
        EXPECT_EQ(service.open_handles(), 0u);
    }
}

TEST_F(SoftwareTest, SecondWalkOverASmallerTreeListsOnlyItsOwnEntries) {
    add_flat(*tree, 5, "Old");
    ASSERT_EQ(run(ListingKind::LocalDisplay), WalkEnding::Complete);
    auto second = std::make_shared<MemoryRegistry>();
    add_flat(*second, 2, "New");
    network->add_host("10.0.0.7", second);

    EXPECT_EQ(inventory.Application_List(service(), "10.0.0.7", list), WalkEnding::Complete);
    EXPECT_EQ(column(1), (std::vector<std::string>{"Program New1", "Program New2"}));
    // The table is overwritten, never cleared: the first walk's tail is still there.
    EXPECT_EQ(inventory.key_table().Key_Path[2], uninstall("New2"));
    EXPECT_EQ(inventory.key_table().Key_Path[3], uninstall("Old3"));
    EXPECT_EQ(inventory.walk_state().Next_Entry, 3);
}

TEST_F(SoftwareTest, EventsArePumpedAtEveryExpansionEveryEntryAndBeforeLocalClimbs) {
    add_entry(*tree, {.key = "A", .name = "Suite"});
    add_entry(*tree, {.key = "A\\a1", .name = "Part"});
    add_entry(*tree, {.key = "B", .name = "Tool"});
    // Two expansions, three listed entries and one climb.
    const std::pair<ListingKind, int> cases[] = {
        {ListingKind::LocalDisplay, 6}, {ListingKind::RemoteDisplay, 5}, {ListingKind::Batch, 5}};
    for (const auto& [kind, pumps] : cases) {
        MemoryProgramList rows;
        if (kind == ListingKind::Batch) {
            inventory.Application_List_Out(service(), kRemoteHost, rows, {});
        } else {
            inventory.Application_List(service(),
                                       kind == ListingKind::LocalDisplay ? "" : kRemoteHost, rows);
        }
        EXPECT_EQ(rows.events_processed(), pumps) << kind_name(kind);
        EXPECT_TRUE(rows.focused()) << kind_name(kind);
        EXPECT_EQ(rows.row_count(), 3) << kind_name(kind);
    }
}

// A batch host after one with a bigger, deeper tree lists what its own listing gives alone.
TEST_F(SoftwareTest, BatchHostListsItsOwnTreeWhateverHostCameBefore) {
    // The first host's keys with subkeys sit at the indexes the second host's scan runs
    // past its own last entry.
    add_flat(*tree, 16, "First");
    for (int i = 1; i <= 20; ++i) {
        const std::string suite = "Deep" + std::to_string(i);
        add_entry(*tree, {.key = suite, .name = "Suite " + suite});
        add_entry(*tree, {.key = suite + "\\x", .name = "Part " + suite});
    }
    auto second = std::make_shared<MemoryRegistry>();
    add_entry(*second, {.key = "A", .name = "Alpha"});
    add_entry(*second, {.key = "A\\a1", .name = "Alpha one"});
    add_entry(*second, {.key = "A\\a2", .name = "Alpha two"});
    add_flat(*second, 12, "Second");
    add_entry(*second, {.key = "Z", .name = "Zeta"});
    add_entry(*second, {.key = "Z\\z1", .name = "Zeta one"});
    network->add_host("10.0.0.7", second);

    auto names = [](const ProgramRecorder& r) {
        std::vector<std::string> out;
        for (const auto& p : r.rows) out.push_back(p.Program_Name);
        return out;
    };
    ProgramRecorder alone;
    SoftwareInventory own;
    MemoryProgramList own_list;
    own.Application_List_Out(service(), "10.0.0.7", own_list, alone.sink());
    ASSERT_GE(alone.rows.size(), 15u);

    ProgramRecorder first, after;
    inventory.Application_List_Out(service(), kRemoteHost, list, first.sink());
    EXPECT_EQ(first.rows.size(), 56u);
    EXPECT_EQ(inventory.Application_List_Out(service(), "10.0.0.7", list, after.sink()),
              WalkEnding::Complete);
    EXPECT_EQ(names(after), names(alone));
}

TEST_F(SoftwareTest, FailedConnectReadsNothingOfAnyOtherComputer) {
    add_flat(*tree, 3);
    EXPECT_EQ(inventory.Application_List(service(), "10.0.0.9", list),
              WalkEnding::EnumerationFailed);
    EXPECT_EQ(list.row_count(), 0);
    EXPECT_EQ(tree->total_calls(), 0u) << "this computer's tree was read for the target";
    EXPECT_EQ(service().open_handles(), 0u);
}

// Passes every call to the service and keeps the subkey path of every open.
class OpenRecorder final : public test::ForwardingRegistry {
  public:
    using ForwardingRegistry::ForwardingRegistry;
    Status RegOpenKeyExA(HKEY key, std::string_view sub_key, std::uint32_t options,
                         std::uint32_t sam, HKEY& result) override {
        opened.emplace_back(sub_key);
        return inner_.RegOpenKeyExA(key, sub_key, options, sam, result);
    }

    std::vector<std::string> opened;
};

// The server finds a key opened by its full path by walking down from the hive's root, at a
// cost that grows with the tree; below the Uninstall key every key is opened from an open
// parent, by the names between them, and every key opened is closed again.
TEST_F(SoftwareTest, KeysBelowTheUninstallKeyAreOpenedFromTheirOpenParent) {
    add_entry(*tree, {.key = "A", .name = "Suite"});
    add_entry(*tree, {.key = "A\\a1", .name = "Part one"});
    add_entry(*tree, {.key = "A\\a1\\x", .name = "Deep part"});
    add_entry(*tree, {.key = "B", .name = "Tool"});
    for (const ListingKind kind : {ListingKind::RemoteDisplay, ListingKind::Batch}) {
        SCOPED_TRACE(static_cast<int>(kind));
        OpenRecorder recorder(service());
        const WalkEnding ending =
            kind == ListingKind::Batch
                ? inventory.Application_List_Out(recorder, kRemoteHost, list, programs.sink())
                : inventory.Application_List(recorder, kRemoteHost, list);
        EXPECT_EQ(ending, WalkEnding::Complete);
        EXPECT_EQ(column(1), (std::vector<std::string>{"Suite", "Tool", "Part one", "Deep part"}));
        ASSERT_FALSE(recorder.opened.empty());
        EXPECT_EQ(recorder.opened.front(), std::string(keys::kUninstall));
        const std::vector<std::string> below(recorder.opened.begin() + 1, recorder.opened.end());
        EXPECT_EQ(std::count(below.begin(), below.end(), "A"), 3);      // enumerated, checked, read
        EXPECT_EQ(std::count(below.begin(), below.end(), "a1"), 2);     // checked, read
        EXPECT_EQ(std::count(below.begin(), below.end(), "A\\a1"), 1);  // enumerated
        EXPECT_EQ(std::count(below.begin(), below.end(), "x"), 2);
        for (const std::string& path : below)
            EXPECT_EQ(path.find(keys::kUninstall), std::string::npos) << path;
        EXPECT_EQ(service().open_handles(), 0u);
        EXPECT_EQ(tree->open_keys(), 0u);
    }
}

}  // namespace
}  // namespace sandpiper::testing
