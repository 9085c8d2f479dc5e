#pragma once

#include <string>
#include <string_view>

#include "app/cli/InventoryReader.h"
#include "app/cli/TextFormats.h"

namespace sandpiper::cli {

// The inventory as one CSV table: the host columns, update_flag, then the program columns;
// one line per program of each host, and one line with empty program columns for a host
// that has none.
std::string export_csv(const Inventory& inventory, const CsvStyle& style);

// The inventory as one JSON document: {"cycle": ..., "hosts": [{facts..., "programs": [...]}]},
// its dates in ISO 8601 form.
std::string export_json(const Inventory& inventory, std::string_view cycle);

}  // namespace sandpiper::cli
