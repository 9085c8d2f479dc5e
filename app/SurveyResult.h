#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "app/FactTable.h"
#include "app/Window.h"
#include "probes/FactFields.h"
#include "software/ProgramList.h"

namespace sandpiper {

// The facts a survey found of one host, by HostFact; the probes write them through the
// FactFields of their boxes. A fact not read yet holds its blank.
class HostFacts final : public FactFields {
  public:
    HostFacts();

    const std::string& text(HostFact fact) const { return texts_[index_of(fact)]; }
    void set(HostFact fact, std::string_view text) { texts_[index_of(fact)] = std::string(text); }
    // Every surveyed fact back to its blank; the address and the date are not the survey's.
    void blank();

    std::string fact(Fact box) const override { return text(fact_of(box)); }
    void set_fact(Fact box, std::string_view text) override { set(fact_of(box), text); }

  private:
    std::array<std::string, kHostFactCount> texts_;
};

// One row of the program list: the item text ("№") and sub-items 1 to 4.
using ProgramRow = std::array<std::string, 5>;

// What one survey gives: the host's facts and the program list's rows, in the order the
// listing wrote them. The window, the summary, the formats and the batch's store read this.
struct SurveyResult {
    HostFacts facts;
    std::vector<ProgramRow> rows;
};

// A survey result being filled while `window` shows it: every write goes into the result
// first and then onto the window, which is never read back. The list's events and focus
// are the window's.
class ShownSurvey final : public FactFields, public ProgramList {
  public:
    ShownSurvey(SurveyResult& result, Window& window) : result_(result), window_(window) {}

    void set(HostFact fact, std::string_view text);
    const std::string& text(HostFact fact) const { return result_.facts.text(fact); }
    // Blank_Facts and Reset_Display, on the result as on the window.
    void blank_facts(bool clear_progress);
    void reset_display(bool clear_progress, bool clear_list);

    std::string fact(Fact box) const override { return text(fact_of(box)); }
    void set_fact(Fact box, std::string_view text) override { set(fact_of(box), text); }

    void clear_rows() override;
    void focus_list() override { window_.focus_list(); }
    int add_row(std::string_view text) override;
    void set_sub_item(int row, int index, std::string_view text) override;
    int row_count() const override { return static_cast<int>(result_.rows.size()); }
    std::string row_text(int row, int column) const override;
    void process_events() override { window_.process_events(); }

  private:
    SurveyResult& result_;
    Window& window_;
};

// `result` with its rows in the order `window` shows them, for what is copied from it.
SurveyResult as_shown(const SurveyResult& result, const Window& window);

}  // namespace sandpiper
