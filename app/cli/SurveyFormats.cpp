#include "app/cli/SurveyFormats.h"

#include <array>
#include <string_view>

#include "db/Inventory.h"

namespace sandpiper::cli {

namespace {

enum class JsonKind { Text, Number };

struct FieldKey {
    std::string_view key;
    Field field;
    JsonKind kind = JsonKind::Text;
};

// The key names of the export's JSON, the columns the batch stores these fields in; name
// and position are those of ID_Table.
constexpr std::array<FieldKey, 10> kFieldKeys = {{
    {inventory::column::kIpAddress, Field::txtJyoKen},
    {inventory::column::kMaker, Field::MakerView},
    {inventory::column::kModel, Field::txtModel},
    {inventory::column::kCpu, Field::txtCpu, JsonKind::Number},
    {inventory::column::kMemory, Field::txtMemory, JsonKind::Number},
    {inventory::column::kDiskModel, Field::txtHardDisk},
    {inventory::column::kOperatingSystem, Field::txtOsName},
    {inventory::column::kCurrentUser, Field::txtCurrentUser},
    {inventory::column::kName, Field::txtName},
    {inventory::column::kPosition, Field::txtPosition},
}};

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

// A field's text as JSON: null where the window holds nothing (it blanks some fields to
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

std::string survey_json(const Window& window) {
    std::string out = "{";
    for (const FieldKey& entry : kFieldKeys) {
        out +=
            json_string(entry.key) + ": " + json_field(window.text(entry.field), entry.kind) + ", ";
    }
    out += "\"programs\": [";
    const int rows = window.row_count();
    for (int row = 0; row < rows; ++row) {
        out += row == 0 ? "\n  {" : ",\n  {";
        for (std::size_t column = 0; column < kProgramKeys.size(); ++column) {
            if (column > 0) out += ", ";
            out += json_string(kProgramKeys[column].key) + ": " +
                   json_field(window.row_text(row, static_cast<int>(column)),
                              kProgramKeys[column].kind);
        }
        out += "}";
    }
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
        out += csv_record(fields, style);
    }
    return out;
}

}  // namespace sandpiper::cli
