#pragma once

#include <string>
#include <string_view>

namespace sandpiper {

// The window's program list (ListView1) as the listing writes it: rows of an item text and
// sub-items 1 to 4, plus the event pumping and focus that the walk asks of the window.
class ProgramList {
  public:
    virtual ~ProgramList() = default;
    virtual void clear_rows() = 0;
    virtual void focus_list() = 0;
    // Adds a row whose item text is `text`; gives its index.
    virtual int add_row(std::string_view text) = 0;
    virtual void set_sub_item(int row, int index, std::string_view text) = 0;
    virtual int row_count() const = 0;
    // Column 0 is the item text, 1 to 4 the sub-items; a sub-item never set reads as "".
    virtual std::string row_text(int row, int column) const = 0;
    virtual void process_events() = 0;
};

}  // namespace sandpiper
