/*
 * Turns the survey held by a window into JSON or CSV text. Both functions only read the window,
 * asking it for its row count and then for each cell by row and column number. Quoting and
 * escaping are left to the helpers in TextFormats, so cell text goes to them unchanged.
 */
#include "app/cli/SurveyFormats.h"

#include <array>
#include <string_view>

namespace sandpiper::cli {

namespace {

struct FieldKey {
    std::string_view key;
    Field field;
};

constexpr std::array<FieldKey, 10> kFieldKeys = {{
    {"address", Field::txtJyoKen},
    {"maker", Field::MakerView},
    {"model", Field::txtModel},
    {"cpu_mhz", Field::txtCpu},
    {"memory_mb", Field::txtMemory},
    {"hard_disk", Field::txtHardDisk},
    {"operating_system", Field::txtOsName},
    {"user", Field::txtCurrentUser},
    {"name", Field::txtName},
    {"position", Field::txtPosition},
}};

// The position of a key is the column number passed to row_text, so reordering this list would put
// values under the wrong names.
constexpr std::array<std::string_view, 5> kProgramKeys = {"number", "program_name", "version",
                                                          "install_date", "product_id"};

}  // namespace

std::string survey_json(const Window& window) {
    std::string out = "{";
    for (const FieldKey& entry : kFieldKeys) {
        // Each fact ends with a comma and a space, which is valid only because the programs array
        // follows the last one.
        out += json_string(entry.key) + ": " + json_string(window.text(entry.field)) + ", ";
    }
    out += "\"programs\": [";
    const int rows = window.row_count();
    for (int row = 0; row < rows; ++row) {
        out += row == 0 ? "\n  {" : ",\n  {";
        for (std::size_t column = 0; column < kProgramKeys.size(); ++column) {
            if (column > 0) out += ", ";
            out += json_string(kProgramKeys[column]) + ": " +
                   json_string(window.row_text(row, static_cast<int>(column)));
        }
        out += "}";
    }
    // With no rows the array closes on the same line, as "programs": []; otherwise the bracket
    // goes on a line of its own.
    out += rows > 0 ? "\n]}\n" : "]}\n";
    return out;
}

std::string survey_csv(const Window& window, const CsvStyle& style) {
    std::string out = csv_start(style);
    std::vector<std::optional<std::string>> header;
    for (const std::string_view title : kListColumnTitles) header.emplace_back(std::string(title));
    out += csv_record(header, style);
    const int rows = window.row_count();
    for (int row = 0; row < rows; ++row) {
        std::vector<std::optional<std::string>> fields;
        for (std::size_t column = 0; column < kListColumnTitles.size(); ++column)
            fields.emplace_back(window.row_text(row, static_cast<int>(column)));
        // A window without rows still yields the header record.
        out += csv_record(fields, style);
    }
    return out;
}

}  // namespace sandpiper::cli
