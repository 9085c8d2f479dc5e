#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/Registry.h"
#include "software/KeyTable.h"
#include "software/ListingKind.h"
#include "software/ProgramList.h"

namespace sandpiper {

// How a walk over the Uninstall tree ended; the listing hands it back to its caller.
enum class WalkEnding {
    Complete,
    ScanExhausted,
    EntryLimit,
    BatchGuard,
    EnumerationFailed,
    ConnectionRefused,
};

// The display listings stop after visiting this entry index.
inline constexpr int kDisplayEntryLimit = 2000;
// A batch climb with more entries than this ends the host's listing.
inline constexpr int kBatchClimbLimit = 1000;

// Names kept from the original design, with what their words mean: oya = parent (Oya_Check
// finds the parent of the key being recorded), kaisou = level of the tree (Next_Kaisou_Check
// finds the next level to expand). A name ending in _Out is the copy the batch (database
// update) run uses; the copies differ in a few steps, so both exist side by side.
//
// The non-recursive walk over the Uninstall key tree. Keys are recorded in the flat
// KeyTable; the next key to expand is found by searching that table, and each key is handed
// to the visit right after it is recorded.
class KeyWalk {
  public:
    // Reads and lists the entry just recorded at `entry`, whose key is the subkey
    // Sub_Key_Name of `parent`, a key the walk holds open during the visit; false ends the
    // walk because the visit's connection was refused.
    using Visit = std::function<bool(int entry, HKEY parent)>;
    enum class ScanStep { Climb, Descend, Exhausted };

    KeyWalk(Registry& registry, ProgramList& list, ListingKind kind, KeyTable& table,
            WalkState& state, ListingArrays& arrays);

    void set_root(HKEY root) { Root_Key = root; }
    // The key whose tree is walked, below the root; the native Uninstall key unless set.
    void set_base(std::string_view base) { base_ = std::string(base); }

    // Puts the walk state to its start values; the table is left as the last walk left it.
    void start();
    // Runs expansions from Current_Key until one of the endings.
    WalkEnding Key_Walk(const Visit& visit);

    // The subkey names of `path`, stored into `names` (replaced when at least one is found).
    // With `held`, the key opened is handed there, open, for the caller to close (kNoKey when
    // it could not be opened).
    int Sub_Key_Enum(HKEY root, std::string_view path, std::vector<std::string>& names,
                     HKEY* held = nullptr);
    // Sets `result` to "ON" or "OFF" by whether `path` has subkeys.
    void Sub_Key_Check(HKEY root, std::string_view path, std::string& result);
    void Sub_Key_Check_Out(HKEY root, std::string_view path, std::string& result);
    // The parent of the key being recorded: the first "ON" entry at `level`; marks it "OFF"
    // at its last subkey.
    void Oya_Check(std::int32_t level, std::string& Cur_Oya_Data);
    void Oya_Check_Out(std::int32_t level, std::string& Cur_Oya_Data);
    // The deepest level from Parent_Level down that still holds an "ON" entry.
    void Next_Kaisou_Check(std::int32_t& Next_Kaisou, std::string& Next_Oya);
    void Next_Kaisou_Check_Out(std::int32_t& Next_Kaisou, std::string& Next_Oya);
    // The search for the next key to expand after an expansion whose first entry is `first`.
    ScanStep scan(int first);

  private:
    int next_entry() const { return static_cast<int>(state_.Next_Entry); }
    bool batch() const { return kind_ == ListingKind::Batch; }
    void climb_search(std::int32_t& level, std::string& path);
    std::string_view below_base(std::string_view path) const;

    Registry& registry_;
    ProgramList& list_;
    ListingKind kind_;
    KeyTable& table_;
    WalkState& state_;
    ListingArrays& arrays_;
    HKEY Root_Key = HKEY_LOCAL_MACHINE;
    std::string base_ = std::string(keys::kUninstall);
};

}  // namespace sandpiper
