#pragma once

#include <string>
#include <string_view>

#include "app/cli/InventoryReader.h"

namespace sandpiper::cli {

// One self-contained HTML page about the inventory for someone who would rather look than
// read: hosts by state, bar charts drawn here as inline SVG, the most installed programs,
// the hosts and IDs of each product of the product table, and a host table that sorts and
// filters in the page itself. It loads nothing: no script, style, font or image comes from
// elsewhere. `generated` is the date shown at its top.
std::string render_report(const Inventory& inventory, std::string_view generated);

}  // namespace sandpiper::cli
