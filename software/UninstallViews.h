#pragma once

#include <optional>
#include <string_view>

#include "remote/Registry.h"
#include "remote/RegistryPaths.h"

namespace sandpiper {

// Which Uninstall trees a listing walks: the native one alone, or after it the tree of the
// 32-bit programs of a 64-bit Windows and the tree of each loaded user hive.
enum class UninstallViews { Native, All };

// The 32-bit programs' tree, below HKEY_LOCAL_MACHINE.
inline constexpr std::string_view kWow64Uninstall = keys::kWow64Uninstall;
// Where the 32-bit programs keep their own keys, in place of "SOFTWARE\".
inline constexpr std::string_view kWow64Software = "SOFTWARE\\WOW6432Node\\";
// A user hive's tree, below HKEY_USERS\<SID>.
inline constexpr std::string_view kUserUninstall =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// A loaded hive of a real user account ("S-1-5-21-..."), not its classes hive ("..._Classes")
// nor the hives of the system's own accounts.
bool Is_User_Hive(std::string_view sid);

// SANDPIPER_UNINSTALL_VIEWS: "native" for the native tree alone, "all" (or unset) for every
// tree; nothing for any other text, which the caller reports.
std::optional<UninstallViews> Uninstall_Views_Setting(const char* text);

}  // namespace sandpiper
