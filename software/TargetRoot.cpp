#include "software/TargetRoot.h"

#include <string>

#include "remote/TextRules.h"

namespace sandpiper {

TargetRoot open_target_root(Registry& registry, std::string_view target_address, HKEY hive) {
    TargetRoot root;
    root.key = hive;
    if (!Greater_Than_Blank(target_address)) return root;
    std::string machine = "\\\\";
    machine += target_address;
    root.connected = true;
    root.key = kNoKey;
    root.status = registry.RegConnectRegistryA(machine, hive, root.key);
    if (root.status != win32::ERROR_SUCCESS) root.key = kNoKey;
    return root;
}

void release_target_root(Registry& registry, const TargetRoot& root) {
    if (root.connected && root.key != kNoKey) registry.RegCloseKey(root.key);
}

}  // namespace sandpiper
