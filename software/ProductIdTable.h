#pragma once

#include <span>
#include <string>
#include <string_view>

#include "remote/Registry.h"
#include "software/EntryReader.h"
#include "software/ListingKind.h"

namespace sandpiper {

// One group of products that keep their ID under a registration key of their own.
struct ProductIdGroup {
    std::span<const std::string_view> names;  // any one contained in the program name
    std::string_view key;                     // below HKEY_LOCAL_MACHINE
    bool key_ends_in_entry_name;              // the uninstall entry's key name is appended
    std::string_view value_name;              // "" is the key's default value
};

// The twelve groups, in the order they are tried.
std::span<const ProductIdGroup> Product_Id_Table();

// The first group one of whose names the program name contains (exact, case-sensitive).
const ProductIdGroup* Product_Id_Match(std::string_view program_name);
// Where the table's keys live: "SOFTWARE\\", or the 32-bit programs' "SOFTWARE\\WOW6432Node\\"
// of a 64-bit Windows.
inline constexpr std::string_view kNativeSoftware = "SOFTWARE\\";

// The registration key of `group` for the uninstall entry named `sub_key_name`, below
// `software` in place of "SOFTWARE\\".
std::string Product_Id_Key(const ProductIdGroup& group, std::string_view sub_key_name,
                           std::string_view software = kNativeSoftware);

struct ProductIdResult {
    std::string product_id;
    // The connection to the target was refused (53 or 5): the walk ends, the entry gets no
    // row.
    bool refused = false;
};

// The product ID of the entry just read: from its product's own key for the products of
// the table, else the entry's own "ProductID". `found_product_id` is the run-long slot that
// holds one blank between entries.
ProductIdResult Product_Id_Lookup(Registry& registry, ListingKind kind,
                                  std::string_view target_address, std::string_view sub_key_name,
                                  const EntryRecord& record, std::string& found_product_id,
                                  std::string_view software = kNativeSoftware);

}  // namespace sandpiper
