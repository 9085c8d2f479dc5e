#pragma once

#include <string>

#include "app/cli/InventoryReader.h"

namespace sandpiper::cli {

// The inventory as an Excel workbook (.xlsx): a sheet of the hosts, one of their programs
// and one of the programs that carry a product ID, each under a header row of the window's
// own captions that stays in view and filters its column. Every text is written as a
// string cell, never as a formula or a number, so that a version stays "10.0" and a text a
// PC chose never runs; clock and memory are numbers and the update dates are dates.
// On failure `error` says why in one line and `bytes` is left empty.
bool export_workbook(const Inventory& inventory, std::string& bytes, std::string& error);

}  // namespace sandpiper::cli
