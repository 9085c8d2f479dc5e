#include "app/cli/SurveyFormats.h"

#include <array>
#include <string_view>

#include "db/Inventory.h"

namespace sandpiper::cli {

namespace {

enum class JsonKind { Text, Number };

struct ProgramKey {
    std::string_view key;
    JsonKind kind = JsonKind::Text;
};

// The list's columns in order: its row number, then the export's program keys.
constexpr std::array<ProgramKey, 5> kProgramKeys = {{
    {"number", JsonKind::Number},
    {inventory::column::kProgramName},
    {inventory::column::kVersion},
    {inventory::column::kInstallDate},
    {inventory::column::kProductId},
}};

// A fact's text as JSON: null where the survey holds nothing (it blanks some facts to
// one blank), a number for a count or a size the probes wrote in digits, else the text
// exactly.
std::string json_field(const std::string& text, JsonKind kind) {
    if (text.find_first_not_of(' ') == std::string::npos) return "null";
    if (kind == JsonKind::Number && text.size() <= 15 &&
        text.find_first_not_of("0123456789") == std::string::npos) {
        // No leading zeros in a JSON number.
        const std::size_t digits = text.find_first_not_of('0');
        return digits == std::string::npos ? "0" : text.substr(digits);
    }
    return json_string(text);
}

}  // namespace

std::string survey_json(std::string_view address, const SurveyResult& result) {
    std::string out = "{";
    for (const FactSpec& spec : kFacts) {
        if (spec.json_key.empty()) continue;
        const std::string text(spec.fact == HostFact::IP_address ? address
                                                                 : result.facts.text(spec.fact));
        out += json_string(spec.json_key) + ": " +
               json_field(text, spec.figure ? JsonKind::Number : JsonKind::Text) + ", ";
    }
    out += "\"programs\": [";
    bool first = true;
    for (const ProgramRow& row : result.rows) {
        out += first ? "\n  {" : ",\n  {";
        first = false;
        for (std::size_t column = 0; column < kProgramKeys.size(); ++column) {
            if (column > 0) out += ", ";
            out += json_string(kProgramKeys[column].key) + ": " +
                   json_field(row[column], kProgramKeys[column].kind);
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
