#pragma once

#include <string>
#include <string_view>

#include "app/cli/InventoryReader.h"

namespace sandpiper::cli {

// What changed on each host between two inventories, as text: per host (by its normalised
// address, in the order of the later inventory, then the hosts only the earlier one had),
// the programs added ("+"), removed ("-") and changed in version ("~"), and the facts that
// changed where both inventories hold facts for the host. A host that one of the cycles did
// not survey gets "not surveyed in" that cycle's name instead, and none of its programs is
// listed. Hosts without a change are left out; the first line names the two cycles.
// With `terminal`, control characters in names and versions are written out (\x1b).
std::string render_changes(const Inventory& from, const Inventory& to, std::string_view from_name,
                           std::string_view to_name, bool terminal = false);

}  // namespace sandpiper::cli
