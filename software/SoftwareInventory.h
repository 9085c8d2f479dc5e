#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/Dao.h"
#include "remote/Registry.h"
#include "software/KeyTable.h"
#include "software/KeyWalk.h"
#include "software/ListingKind.h"
#include "software/ProgramList.h"

namespace sandpiper {

// One listed program, in the order of the list's columns.
struct ApplicationEntry {
    std::string Program_Name, Version, Install_Date, Product_ID;
};

// The installed-software inventory of one program run. It keeps what outlives a single
// listing: the key table, the walk state, the product-ID slot, and the batch run's
// per-entry arrays.
class SoftwareInventory {
  public:
    SoftwareInventory() = default;

    // The display listing: target blank = this computer (local form), else the remote form.
    WalkEnding Application_List(Registry& registry, std::string_view target_address,
                                ProgramList& list);
    // Called by the batch run once at its start: new Last_Sibling/Has_Sub arrays for the run.
    void begin_batch();
    // The batch listing: also appends every listed program to `programs` (the open
    // Application_Table dynaset; nullptr when it could not be opened: rows are then only
    // shown) with IP_Address = target_address and Update_Date = run_date ("yyyy/mm/dd").
    WalkEnding Application_List_Out(Registry& registry, std::string_view target_address,
                                    ProgramList& list, dao::Recordset* programs,
                                    std::string_view run_date);

    // For tests and diagnostics: what the last walk left behind.
    const KeyTable& key_table() const { return table_; }
    const WalkState& walk_state() const { return state_; }
    const ListingArrays& batch_arrays() const { return batch_; }
    const std::string& found_product_id() const { return Found_Product_Id; }

  private:
    WalkEnding run_listing(ListingKind kind, Registry& registry, std::string_view target_address,
                           ProgramList& list, ListingArrays& arrays, dao::Recordset* programs,
                           std::string_view run_date);
    void add_row(ListingKind kind, ProgramList& list, const ApplicationEntry& entry);

    KeyTable table_;
    WalkState state_;
    ListingArrays batch_;
    // One blank: no lookup has been made for the entry in hand.
    std::string Found_Product_Id = " ";
    std::int32_t Row_No = 1;
};

}  // namespace sandpiper
