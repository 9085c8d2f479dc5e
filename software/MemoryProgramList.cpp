#include "software/MemoryProgramList.h"

namespace sandpiper {

int MemoryProgramList::add_row(std::string_view text) {
    rows_.push_back({std::string(text), "", "", "", ""});
    return static_cast<int>(rows_.size()) - 1;
}

void MemoryProgramList::set_sub_item(int row, int index, std::string_view text) {
    if (row < 0 || row >= row_count() || index < 1 || index > 4) return;
    rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(index)] = std::string(text);
}

std::string MemoryProgramList::row_text(int row, int column) const {
    if (row < 0 || row >= row_count() || column < 0 || column > 4) return {};
    return rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
}

void MemoryProgramList::process_events() {
    ++events_;
}

}  // namespace sandpiper
