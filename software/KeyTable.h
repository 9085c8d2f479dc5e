#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "remote/RegistryPaths.h"

namespace sandpiper {

// Highest index of the key table and of the listing's per-entry arrays; cell 0 is unused.
inline constexpr int kKeyTableLast = 4000;

inline constexpr std::string_view kFlagOn = "ON";
inline constexpr std::string_view kFlagOff = "OFF";

// The flat table of recorded keys. It lives for the whole program run and is never
// cleared: every walk overwrites it from entry 1 upward, so cells past the current walk's
// last entry still hold what an earlier walk left there.
struct KeyTable {
    std::vector<std::string> Key_Path = std::vector<std::string>(kKeyTableLast + 1);
    // Written only when the expansion that recorded the entry has finished.
    std::vector<std::int32_t> Key_Level = std::vector<std::int32_t>(kKeyTableLast + 1, 0);
    std::vector<std::string> Key_Flag = std::vector<std::string>(kKeyTableLast + 1);
};

// Where the walk stands; shared by every listing, one walk at a time. Next_Entry is the
// table cell the next recorded key goes into; New_Level the level being recorded and
// Parent_Level the level of the key being expanded; Scan_Cursor where the search for the next
// key to expand stands; Child_Count the subkeys of the expansion in hand and Child_Seen how
// many of them Oya_Check has given a parent; Current_Key the key to expand next (during an
// expansion, the key just recorded) and Sub_Key_Name the last subkey name recorded.
struct WalkState {
    // A whole number kept in a double, as the table index has always been held.
    double Next_Entry = 1;
    std::int32_t New_Level = 1;
    std::int32_t Parent_Level = 0;
    std::int32_t Scan_Cursor = 1;
    std::int32_t Child_Count = 0;
    std::int32_t Child_Seen = 0;
    std::string Current_Key = std::string(keys::kUninstall);
    std::string Sub_Key_Name;
};

// What the listing that runs the walk owns: new and empty for every listing, a batch
// host's included, so a host's walk never meets the cells another host left behind.
struct ListingArrays {
    std::vector<std::string> Last_Sibling = std::vector<std::string>(kKeyTableLast + 1);
    std::vector<std::string> Has_Sub = std::vector<std::string>(kKeyTableLast + 1);
    std::vector<std::string> sub_key_names;
    // The last subkey presence result; a check that cannot open its key leaves it as it was.
    std::string presence;
};

}  // namespace sandpiper
