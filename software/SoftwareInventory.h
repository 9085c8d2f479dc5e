#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "remote/Registry.h"
#include "software/KeyTable.h"
#include "software/KeyWalk.h"
#include "software/ListingKind.h"
#include "software/ProductIdTable.h"
#include "software/ProgramList.h"
#include "software/UninstallViews.h"

namespace sandpiper {

// One listed program, in the order of the list's columns.
struct ApplicationEntry {
    std::string Program_Name, Version, Install_Date, Product_ID;
};

// Takes each program the batch listing lists, in the order of the list's rows.
using ProgramSink = std::function<void(const ApplicationEntry& program)>;

// The installed-software inventory of one program run. It keeps what outlives a single
// listing: the key table, the walk state and the product-ID slot. Each listing, every
// batch host's included, starts with per-entry arrays of its own, so that no host's walk
// reads what another host's left behind.
class SoftwareInventory {
  public:
    SoftwareInventory() = default;

    // The display listing: target blank = this computer (local form), else the remote form.
    WalkEnding Application_List(Registry& registry, std::string_view target_address,
                                ProgramList& list);
    // The batch listing: lists into `list` as well and hands every listed program to
    // `on_program` (unset: only listed), which stores it or keeps it for storing.
    WalkEnding Application_List_Out(Registry& registry, std::string_view target_address,
                                    ProgramList& list, const ProgramSink& on_program);

    // The trees every later listing walks: all of them unless set. Rows are numbered on
    // across the trees of one listing.
    void set_views(UninstallViews views) { views_ = views; }
    UninstallViews views() const { return views_; }

    // For tests and diagnostics: what the last walk left behind.
    const KeyTable& key_table() const { return table_; }
    const WalkState& walk_state() const { return state_; }
    const std::string& found_product_id() const { return Found_Product_Id; }

  private:
    WalkEnding run_listing(ListingKind kind, Registry& registry, std::string_view target_address,
                           ProgramList& list, const ProgramSink& on_program);
    void add_row(ListingKind kind, ProgramList& list, const ApplicationEntry& entry);
    // Where the tree in hand is read: the hive of its entries and the place of the product
    // table's keys.
    struct TreeView {
        HKEY hive = HKEY_LOCAL_MACHINE;
        std::string_view software = kNativeSoftware;
    };
    // After the native tree: the 32-bit programs' tree (below `machine_root`, the listing's
    // own connection) and each user hive's tree, each a walk of its own. Gives the ending
    // that the listing ends with: enumeration failed only when no tree, the native one
    // included, could be read.
    WalkEnding list_more_trees(ListingKind kind, Registry& registry,
                               std::string_view target_address, ProgramList& list,
                               HKEY machine_root, const KeyWalk::Visit& visit, TreeView& view,
                               WalkEnding native);

    KeyTable table_;
    WalkState state_;
    // One blank: no lookup has been made for the entry in hand.
    std::string Found_Product_Id = " ";
    std::int32_t Row_No = 1;
    UninstallViews views_ = UninstallViews::All;
};

}  // namespace sandpiper
