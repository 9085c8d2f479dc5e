#include "software/SoftwareInventory.h"

#include <optional>
#include <string>

#include "base/TextRules.h"
#include "remote/TargetRoot.h"
#include "software/EntryReader.h"
#include "software/ProductIdTable.h"

namespace sandpiper {

namespace {

// An ending after which the run itself stops, so no further tree is walked.
bool stops_run(ListingKind kind, WalkEnding ending) {
    return ending == WalkEnding::ConnectionRefused ||
           (kind == ListingKind::Batch && ending == WalkEnding::ScanExhausted);
}

bool has_key(Registry& registry, HKEY root, std::string_view path) {
    HKEY key = kNoKey;
    if (registry.RegOpenKeyExA(root, path, 0, KEY_ENUMERATE_SUB_KEYS, key) != win32::ERROR_SUCCESS)
        return false;
    registry.RegCloseKey(key);
    return true;
}

}  // namespace

WalkEnding SoftwareInventory::Application_List(Registry& registry, std::string_view target_address,
                                               ProgramList& list) {
    const ListingKind kind =
        Greater_Than_Blank(target_address) ? ListingKind::RemoteDisplay : ListingKind::LocalDisplay;
    return run_listing(kind, registry, target_address, list, {});
}

WalkEnding SoftwareInventory::Application_List_Out(Registry& registry,
                                                   std::string_view target_address,
                                                   ProgramList& list,
                                                   const ProgramSink& on_program) {
    return run_listing(ListingKind::Batch, registry, target_address, list, on_program);
}

void SoftwareInventory::add_row(ListingKind kind, ProgramList& list,
                                const ApplicationEntry& entry) {
    const int row = list.add_row(std::to_string(Row_No));
    ++Row_No;
    const std::string* texts[] = {&entry.Program_Name, &entry.Version, &entry.Install_Date,
                                  &entry.Product_ID};
    for (int index = 1; index <= 4; ++index) {
        const std::string& text = *texts[index - 1];
        // The display shows a missing value as its one blank; the batch leaves it empty.
        const bool shown = kind == ListingKind::Batch ? Greater_Than_Blank(text) : !text.empty();
        if (shown) list.set_sub_item(row, index, text);
    }
}

WalkEnding SoftwareInventory::run_listing(ListingKind kind, Registry& registry,
                                          std::string_view target_address, ProgramList& list,
                                          const ProgramSink& on_program) {
    // Fresh per-entry arrays and presence result for every listing: a batch host after one
    // with a deeper tree must not meet its Last_Sibling and Has_Sub cells.
    ListingArrays arrays;
    KeyWalk walk(registry, list, kind, table_, state_, arrays);
    walk.set_root(HKEY_LOCAL_MACHINE);
    list.clear_rows();
    walk.start();
    list.focus_list();
    // The walk's root is whatever the connect leaves: on failure kNoKey, on which the walk's
    // first enumeration fails, so no other computer's tree stands in for the target's.
    const TargetRoot root(registry, target_address);
    walk.set_root(root.key());
    Row_No = 1;

    TreeView view;
    const KeyWalk::Visit visit = [&](int /*entry*/, HKEY parent) {
        EntryRecord record;
        Entry_Read(registry, target_address, state_.Sub_Key_Name, record, view.hive, parent);
        const ProductIdResult id =
            Product_Id_Lookup(registry, kind, target_address, state_.Sub_Key_Name, record,
                              Found_Product_Id, view.software);
        if (id.refused) return false;
        if (record.uninstall_command.empty() || !Greater_Than_Blank(record.program_name))
            return true;
        const ApplicationEntry program{record.program_name, record.version, record.install_date,
                                       id.product_id};
        add_row(kind, list, program);
        if (kind == ListingKind::Batch && on_program) on_program(program);
        return true;
    };
    WalkEnding ending = walk.Key_Walk(visit);
    if (views_ == UninstallViews::All)
        ending =
            list_more_trees(kind, registry, target_address, list, root.key(), visit, view, ending);
    return ending;
}

WalkEnding SoftwareInventory::list_more_trees(ListingKind kind, Registry& registry,
                                              std::string_view target_address, ProgramList& list,
                                              HKEY machine_root, const KeyWalk::Visit& visit,
                                              TreeView& view, WalkEnding native) {
    if (stops_run(kind, native)) return native;
    // Every tree is a list of its own: an empty or unreadable one keeps none of the others
    // from being listed, and the listing is unreadable only when no tree could be read.
    std::optional<WalkEnding> read;
    if (native != WalkEnding::EnumerationFailed) read = native;
    ListingArrays arrays;
    const auto walk_tree = [&](HKEY root, std::string_view base) {
        // A tree the target does not have is passed over without touching the walk state.
        if (!has_key(registry, root, base)) return WalkEnding::EnumerationFailed;
        arrays = ListingArrays{};
        KeyWalk walk(registry, list, kind, table_, state_, arrays);
        walk.set_root(root);
        walk.set_base(base);
        walk.start();
        const WalkEnding ending = walk.Key_Walk(visit);
        if (!read && ending != WalkEnding::EnumerationFailed) read = ending;
        return ending;
    };

    view = TreeView{HKEY_LOCAL_MACHINE, kWow64Software};
    WalkEnding ending = walk_tree(machine_root, kWow64Uninstall);
    view = TreeView{HKEY_USERS, kNativeSoftware};
    const TargetRoot users(registry, target_address, HKEY_USERS);
    if (!stops_run(kind, ending) && users.status() == win32::ERROR_SUCCESS) {
        std::vector<std::string> sids;
        KeyWalk(registry, list, kind, table_, state_, arrays).Sub_Key_Enum(users.key(), "", sids);
        for (const std::string& sid : sids) {
            if (!Is_User_Hive(sid)) continue;
            ending = walk_tree(users.key(), sid + "\\" + std::string(kUserUninstall));
            if (stops_run(kind, ending)) break;
        }
    }
    view = TreeView{};
    if (stops_run(kind, ending)) return ending;
    return read.value_or(WalkEnding::EnumerationFailed);
}

}  // namespace sandpiper
