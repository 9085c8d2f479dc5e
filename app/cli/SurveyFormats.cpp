#include "app/cli/SurveyFormats.h"

#include <array>
#include <string_view>

namespace sandpiper::cli {

namespace {

constexpr std::array<std::string_view, 5> kProgramKeys = {"number", "program_name", "version",
                                                          "install_date", "product_id"};

}  // namespace

std::string survey_json(std::string_view address, const SurveyResult& result) {
    std::string out = "{";
    for (const FactSpec& spec : kFacts) {
        if (spec.json_key.empty()) continue;
        const std::string_view text =
            spec.fact == HostFact::IP_address ? address : result.facts.text(spec.fact);
        out += json_string(spec.json_key) + ": " + json_string(text) + ", ";
    }
    out += "\"programs\": [";
    bool first = true;
    for (const ProgramRow& row : result.rows) {
        out += first ? "\n  {" : ",\n  {";
        first = false;
        for (std::size_t column = 0; column < kProgramKeys.size(); ++column) {
            if (column > 0) out += ", ";
            out += json_string(kProgramKeys[column]) + ": " + json_string(row[column]);
        }
        out += "}";
    }
    out += result.rows.empty() ? "]}\n" : "\n]}\n";
    return out;
}

std::string survey_csv(const SurveyResult& result, const CsvStyle& style) {
    std::string out = csv_start(style);
    std::vector<std::optional<std::string>> header;
    for (const std::string_view title : kListColumnTitles) header.emplace_back(std::string(title));
    out += csv_record(header, style);
    for (const ProgramRow& row : result.rows) {
        std::vector<std::optional<std::string>> fields(row.begin(), row.end());
        out += csv_record(fields, style);
    }
    return out;
}

}  // namespace sandpiper::cli
