#pragma once

#include <string_view>

namespace sandpiper {

// The three listings that share the walk and the entry visit; they differ in a few steps.
enum class ListingKind {
    RemoteDisplay,  // the single-host survey of another computer
    LocalDisplay,   // the single-host survey of this computer (blank address)
    Batch,          // the database update run
};

// The row the walk adds when a key's subkey count cannot be read.
inline constexpr std::string_view kUnreadableRow = "取得できません";

}  // namespace sandpiper
