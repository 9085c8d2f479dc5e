#include "software/KeyWalk.h"

#include <algorithm>

#include "base/TextRules.h"

namespace sandpiper {

namespace {

// A cell of a per-entry array; an index past the table reads as an empty cell, so a scan
// that runs beyond the last index never touches memory outside it.
const std::string& cell(const std::vector<std::string>& cells, std::int32_t index) {
    static const std::string empty;
    if (index < 0 || index > kKeyTableLast) return empty;
    return cells[static_cast<std::size_t>(index)];
}

// A key the walk keeps open while the keys below it are opened by their names; the server
// then finds each of them from this key instead of walking down from the hive's root.
class HeldKey {
  public:
    explicit HeldKey(Registry& registry) : registry_(registry) {}
    ~HeldKey() { reset(kNoKey); }
    HeldKey(const HeldKey&) = delete;
    HeldKey& operator=(const HeldKey&) = delete;
    void reset(HKEY key) {
        if (key_ != kNoKey) registry_.RegCloseKey(key_);
        key_ = key;
    }
    HKEY get() const { return key_; }

  private:
    Registry& registry_;
    HKEY key_ = kNoKey;
};

}  // namespace

KeyWalk::KeyWalk(Registry& registry, ProgramList& list, ListingKind kind, KeyTable& table,
                 WalkState& state, ListingArrays& arrays)
    : registry_(registry),
      list_(list),
      kind_(kind),
      table_(table),
      state_(state),
      arrays_(arrays) {}

void KeyWalk::start() {
    state_.Next_Entry = 1;
    state_.New_Level = 1;
    state_.Parent_Level = 0;
    state_.Scan_Cursor = 1;
    state_.Current_Key = base_;
}

int KeyWalk::Sub_Key_Enum(HKEY root, std::string_view path, std::vector<std::string>& names,
                          HKEY* held) {
    if (held != nullptr) *held = kNoKey;
    HKEY key = kNoKey;
    if (registry_.RegOpenKeyExA(root, path, 0, KEY_ENUMERATE_SUB_KEYS, key) != win32::ERROR_SUCCESS)
        return 0;
    std::size_t count = 0;
    // A key that answers every index would keep us here for ever; past kMaxSubKeyNames the
    // list is taken to have ended there, as if the next index had said no more items.
    while (count < kMaxSubKeyNames) {
        std::string name;
        if (registry_.RegEnumKeyExA(key, static_cast<std::uint32_t>(count), kKeyNameBufferSize,
                                    name) != win32::ERROR_SUCCESS)
            break;
        if (count == 0) names.clear();
        names.emplace_back(before_nul(name));
        ++count;
    }
    if (held != nullptr) {
        *held = key;
    } else {
        registry_.RegCloseKey(key);
    }
    return static_cast<int>(count);
}

void KeyWalk::Sub_Key_Check(HKEY root, std::string_view path, std::string& result) {
    HKEY key = kNoKey;
    if (registry_.RegOpenKeyExA(root, path, 0, KEY_QUERY_VALUE, key) != win32::ERROR_SUCCESS)
        return;
    std::uint32_t sub_keys = 0;
    if (registry_.RegQueryInfoKeyA(key, sub_keys) != win32::ERROR_SUCCESS) {
        list_.add_row(kUnreadableRow);
    } else {
        result = std::string(sub_keys > 0 ? kFlagOn : kFlagOff);
    }
    registry_.RegCloseKey(key);
}

void KeyWalk::Sub_Key_Check_Out(HKEY root, std::string_view path, std::string& result) {
    Sub_Key_Check(root, path, result);
}

void KeyWalk::Oya_Check(std::int32_t level, std::string& Cur_Oya_Data) {
    const int last = next_entry() - 1;
    for (int e = 1; e <= last; ++e) {
        if (table_.Key_Level[e] != level || table_.Key_Flag[e] != kFlagOn) continue;
        Cur_Oya_Data = table_.Key_Path[e];
        if (state_.Child_Seen == state_.Child_Count) {
            table_.Key_Flag[e] = std::string(kFlagOff);
        } else {
            ++state_.Child_Seen;
        }
        return;
    }
}

void KeyWalk::Oya_Check_Out(std::int32_t level, std::string& Cur_Oya_Data) {
    Oya_Check(level, Cur_Oya_Data);
}

void KeyWalk::Next_Kaisou_Check(std::int32_t& Next_Kaisou, std::string& Next_Oya) {
    const int last = next_entry() - 1;
    for (std::int32_t level = state_.Parent_Level; level >= 1; --level) {
        for (int e = 1; e <= last; ++e) {
            if (table_.Key_Level[e] == level && table_.Key_Flag[e] == kFlagOn) {
                Next_Kaisou = table_.Key_Level[e];
                Next_Oya = table_.Key_Path[e];
                return;
            }
        }
    }
    Next_Oya.clear();
}

void KeyWalk::Next_Kaisou_Check_Out(std::int32_t& Next_Kaisou, std::string& Next_Oya) {
    Next_Kaisou_Check(Next_Kaisou, Next_Oya);
}

std::string_view KeyWalk::below_base(std::string_view path) const {
    // Every key the walk expands after the base was recorded as the base, a backslash and
    // the names below it.
    return path.substr(std::min(path.size(), base_.size() + 1));
}

void KeyWalk::climb_search(std::int32_t& level, std::string& path) {
    if (batch()) {
        Next_Kaisou_Check_Out(level, path);
    } else {
        Next_Kaisou_Check(level, path);
    }
}

KeyWalk::ScanStep KeyWalk::scan(int first) {
    state_.Scan_Cursor = first;
    const int last = next_entry() - 1;
    for (int i = 1; i <= last; ++i) {
        // The climb test looks at entry i, counted from the start of the table, while the
        // descent test looks at the entry under the cursor, counted from this expansion.
        if (table_.Key_Path[i] == arrays_.Last_Sibling[i] && table_.Key_Flag[i] == kFlagOff)
            return ScanStep::Climb;
        if (cell(arrays_.Has_Sub, state_.Scan_Cursor) == kFlagOn) return ScanStep::Descend;
        ++state_.Scan_Cursor;
    }
    return ScanStep::Exhausted;
}

WalkEnding KeyWalk::Key_Walk(const Visit& visit) {
    // The base key stays open for the whole walk, and each expanded key while its subkeys are
    // recorded: every key below the base is opened from the nearest of them.
    HeldKey base(registry_);
    HeldKey expanded(registry_);
    for (;;) {
        list_.process_events();
        HKEY opened = kNoKey;
        int n = 0;
        if (base.get() == kNoKey) {
            n = Sub_Key_Enum(Root_Key, state_.Current_Key, arrays_.sub_key_names, &opened);
            base.reset(opened);
            expanded.reset(kNoKey);
        } else {
            n = Sub_Key_Enum(base.get(), below_base(state_.Current_Key), arrays_.sub_key_names,
                             &opened);
            expanded.reset(opened);
        }
        const HKEY parent_key = expanded.get() != kNoKey ? expanded.get() : base.get();
        state_.Child_Seen = 1;
        state_.Child_Count = n;
        if (n < 1) return WalkEnding::EnumerationFailed;

        for (int k = 0; k < n; ++k) {
            const int e = next_entry();
            // Only a batch walk gets this far (the display listings stop at 2001); the table
            // has no room for more, so the host's listing ends as at the batch guard.
            if (e > kKeyTableLast) return WalkEnding::BatchGuard;
            const std::string name = arrays_.sub_key_names[static_cast<std::size_t>(k)];
            std::string path;
            if (state_.Parent_Level < 1) {
                path = base_ + "\\" + name;
            } else {
                std::string parent;
                if (batch()) {
                    Oya_Check_Out(state_.Parent_Level, parent);
                } else {
                    Oya_Check(state_.Parent_Level, parent);
                }
                path = parent + "\\" + name;
            }
            table_.Key_Path[e] = path;
            state_.Current_Key = path;
            state_.Sub_Key_Name = name;

            if (batch()) {
                Sub_Key_Check_Out(parent_key, name, arrays_.presence);
            } else {
                Sub_Key_Check(parent_key, name, arrays_.presence);
            }
            const std::string flag(arrays_.presence == kFlagOn ? kFlagOn : kFlagOff);
            table_.Key_Flag[e] = flag;
            arrays_.Has_Sub[e] = flag;

            if (!visit(e, parent_key)) return WalkEnding::ConnectionRefused;
            // Each listed entry shows at once, and the window keeps taking its clicks, however
            // many entries one expansion records.
            list_.process_events();
            if (!batch() && state_.Next_Entry > kDisplayEntryLimit) return WalkEnding::EntryLimit;
            state_.Next_Entry += 1;
        }

        const int last = next_entry() - 1;
        const int first = next_entry() - n;
        for (int e = first; e <= last; ++e) {
            table_.Key_Level[e] = state_.New_Level;
            arrays_.Last_Sibling[e] = table_.Key_Path[last];
        }

        const ScanStep step = scan(first);
        if (step == ScanStep::Exhausted) return WalkEnding::ScanExhausted;
        if (step == ScanStep::Descend) {
            state_.Current_Key = table_.Key_Path[state_.Scan_Cursor];
            ++state_.New_Level;
            ++state_.Parent_Level;
            continue;
        }

        if (kind_ == ListingKind::LocalDisplay) list_.process_events();
        std::int32_t level = 0;
        std::string parent;
        climb_search(level, parent);
        if (parent.empty()) return WalkEnding::Complete;
        state_.Parent_Level = level + 1;
        state_.New_Level = level + 1;
        if (batch() && (cell(arrays_.Last_Sibling, state_.Scan_Cursor) == arrays_.Last_Sibling[1] ||
                        state_.Next_Entry > kBatchClimbLimit))
            return WalkEnding::BatchGuard;
        // Searched again one level deeper: a key at level + 1 if one is "ON", else the same.
        climb_search(level, parent);
        state_.Parent_Level = level;
        state_.Current_Key = parent;
    }
}

}  // namespace sandpiper
