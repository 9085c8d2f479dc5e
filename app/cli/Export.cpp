#include "app/cli/Export.h"

#include <array>

namespace sandpiper::cli {

namespace {

struct ProgramColumn {
    std::string_view name;
    Text ProgramRecord::*member;
    bool figure = false;  // as HostColumn::figure
};

constexpr std::array<ProgramColumn, 5> kProgramColumns = {{
    {"Program_Name", &ProgramRecord::name},
    {"Version", &ProgramRecord::version},
    {"Install_Date", &ProgramRecord::install_date},
    {"Product_ID", &ProgramRecord::product_id},
    {"Program_Update_Date", &ProgramRecord::update_date, true},
}};

Text flag_text(const std::optional<bool>& flag) {
    if (!flag) return std::nullopt;
    return std::string(*flag ? "True" : "False");
}

// A cell of a text column: for a spreadsheet, a version or an ID that it would turn into a
// number (7.10 into 7.1) is marked as the text it is.
Text cell(const Text& value, bool figure, const CsvStyle& style) {
    if (!value || figure || !style.excel) return value;
    return spreadsheet_text(*value);
}

}  // namespace

std::string export_csv(const Inventory& inventory, const CsvStyle& style) {
    std::string out = csv_start(style);
    std::vector<Text> header;
    for (const HostColumn& column : host_columns()) header.emplace_back(std::string(column.name));
    header.emplace_back("update_flag");
    for (const ProgramColumn& column : kProgramColumns)
        header.emplace_back(std::string(column.name));
    out += csv_record(header, style);

    for (const HostRecord& host : inventory.hosts) {
        std::vector<Text> facts;
        for (const HostColumn& column : host_columns())
            facts.push_back(cell(host.fact(column.fact), column.figure, style));
        facts.push_back(flag_text(host.surveyed));
        if (host.programs.empty()) {
            std::vector<Text> line = facts;
            line.resize(line.size() + kProgramColumns.size());
            out += csv_record(line, style);
        }
        for (const ProgramRecord& program : host.programs) {
            std::vector<Text> line = facts;
            for (const ProgramColumn& column : kProgramColumns)
                line.push_back(cell(program.*column.member, column.figure, style));
            out += csv_record(line, style);
        }
    }
    return out;
}

std::string export_json(const Inventory& inventory, std::string_view cycle) {
    std::string out = "{\"cycle\": " + json_string(cycle) + ",\n\"hosts\": [";
    bool first_host = true;
    for (const HostRecord& host : inventory.hosts) {
        out += first_host ? "\n" : ",\n";
        first_host = false;
        out += "  {";
        for (const HostColumn& column : host_columns()) {
            out += json_string(column.name) + ": " + json_value(host.fact(column.fact)) + ", ";
        }
        out += "\"update_flag\": ";
        out += host.surveyed ? (*host.surveyed ? "true" : "false") : "null";
        out += ",\n   \"programs\": [";
        bool first_program = true;
        for (const ProgramRecord& program : host.programs) {
            out += first_program ? "\n    {" : ",\n    {";
            first_program = false;
            for (std::size_t i = 0; i < kProgramColumns.size(); ++i) {
                if (i > 0) out += ", ";
                out += json_string(kProgramColumns[i].name) + ": " +
                       json_value(program.*kProgramColumns[i].member);
            }
            out += "}";
        }
        out += "]}";
    }
    out += "\n]}\n";
    return out;
}

}  // namespace sandpiper::cli
