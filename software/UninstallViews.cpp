#include "software/UninstallViews.h"

#include <string>

namespace sandpiper {

bool Is_User_Hive(std::string_view sid) {
    return sid.starts_with("S-1-5-21-") && !sid.ends_with("_Classes");
}

std::optional<UninstallViews> Uninstall_Views_Setting(const char* text) {
    const std::string_view value = text ? text : "";
    if (value.empty() || value == "all") return UninstallViews::All;
    if (value == "native") return UninstallViews::Native;
    return std::nullopt;
}

}  // namespace sandpiper
