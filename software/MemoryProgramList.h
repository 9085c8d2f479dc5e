#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "software/ProgramList.h"

namespace sandpiper {

// A program list held in memory: the rows as the listing wrote them, with no display.
class MemoryProgramList final : public ProgramList {
  public:
    void clear_rows() override { rows_.clear(); }
    void focus_list() override { focused_ = true; }
    int add_row(std::string_view text) override;
    void set_sub_item(int row, int index, std::string_view text) override;
    int row_count() const override { return static_cast<int>(rows_.size()); }
    std::string row_text(int row, int column) const override;
    void process_events() override;

    bool focused() const { return focused_; }
    int events_processed() const { return events_; }

  private:
    std::vector<std::array<std::string, 5>> rows_;
    bool focused_ = false;
    int events_ = 0;
};

}  // namespace sandpiper
