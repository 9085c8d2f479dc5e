#include "app/SurveyResult.h"

#include "app/WindowRoutines.h"

namespace sandpiper {

HostFacts::HostFacts() {
    blank();
}

void HostFacts::blank() {
    for (const FactSpec& spec : kFacts)
        if (surveyed(spec)) texts_[index_of(spec.fact)] = std::string(spec.blank);
}

void ShownSurvey::set(HostFact fact, std::string_view text) {
    result_.facts.set(fact, text);
    if (const auto field = fact_spec(fact).field) window_.set_text(*field, text);
}

void ShownSurvey::blank_facts(bool clear_progress) {
    result_.facts.blank();
    Blank_Facts(window_, clear_progress);
}

void ShownSurvey::reset_display(bool clear_progress, bool clear_list) {
    result_.facts.blank();
    if (clear_list) result_.rows.clear();
    Reset_Display(window_, clear_progress, clear_list);
}

void ShownSurvey::clear_rows() {
    result_.rows.clear();
    window_.clear_rows();
}

int ShownSurvey::add_row(std::string_view text) {
    result_.rows.push_back({std::string(text), "", "", "", ""});
    window_.add_row(text);
    return static_cast<int>(result_.rows.size()) - 1;
}

void ShownSurvey::set_sub_item(int row, int index, std::string_view text) {
    if (row < 0 || row >= row_count() || index < 1 || index > 4) return;
    result_.rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(index)] =
        std::string(text);
    window_.set_sub_item(row, index, text);
}

std::string ShownSurvey::row_text(int row, int column) const {
    if (row < 0 || row >= row_count() || column < 0 || column > 4) return {};
    return result_.rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
}

SurveyResult as_shown(const SurveyResult& result, const Window& window) {
    const std::vector<int> order = window.row_order();
    if (order.empty()) return result;
    SurveyResult shown{result.facts, {}};
    for (const int row : order) {
        if (row >= 0 && static_cast<std::size_t>(row) < result.rows.size())
            shown.rows.push_back(result.rows[static_cast<std::size_t>(row)]);
    }
    return shown;
}

}  // namespace sandpiper
