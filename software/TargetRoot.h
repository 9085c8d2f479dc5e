#pragma once

#include <string_view>

#include "remote/Registry.h"

namespace sandpiper {

// A root of the computer being surveyed (HKEY_LOCAL_MACHINE unless the caller asks for
// HKEY_USERS): this computer's own when the address is blank, otherwise a connection made for
// the caller alone. A failed connect
// leaves kNoKey, on which every call fails, so nothing of another computer is read.
struct TargetRoot {
    HKEY key = HKEY_LOCAL_MACHINE;
    bool connected = false;
    Status status = win32::ERROR_SUCCESS;
};

TargetRoot open_target_root(Registry& registry, std::string_view target_address,
                            HKEY hive = HKEY_LOCAL_MACHINE);
// Releases a connection made by open_target_root; this computer's root needs no release.
void release_target_root(Registry& registry, const TargetRoot& root);

}  // namespace sandpiper
