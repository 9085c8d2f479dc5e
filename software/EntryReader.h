#pragma once

#include <string>
#include <string_view>

#include "remote/Registry.h"

namespace sandpiper {

// What a record holds for a value its entry lacks, and the product ID slot between entries.
inline constexpr std::string_view kBlankValue = " ";

// The five values of one uninstall entry that the listing needs. The listing hands the
// reader an empty record for every entry.
struct EntryRecord {
    std::string program_name;       // "DisplayName", set only together with the command
    std::string version;            // "DisplayVersion", or one blank
    std::string install_date;       // "InstallDate", or one blank
    std::string product_id;         // "ProductID", or one blank
    std::string uninstall_command;  // "UninstallString", only when it is present
};

// Reads the entry at `entry_path` (below `hive`) of the computer at `target_address` (blank:
// this computer) over a connection of its own. With `parent`, an open key of that computer,
// `entry_path` is the entry's path below it.
void Entry_Read(Registry& registry, std::string_view target_address, std::string_view entry_path,
                EntryRecord& record, HKEY hive = HKEY_LOCAL_MACHINE, HKEY parent = kNoKey);

}  // namespace sandpiper
