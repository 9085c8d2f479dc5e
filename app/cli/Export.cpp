#include "app/cli/Export.h"

#include <array>

#include "db/JetValues.h"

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

// A stored date in ISO 8601 form (2026-12-01, or 2026-12-01T09:30:00 with a time), which
// JSON readers parse without knowing the database's own form; a text that is no date stays
// as it is.
std::string json_date(const Text& value) {
    if (!value) return "null";
    const std::optional<db::DateTime> date = db::parse_date(*value);
    if (!date) return json_string(*value);
    std::string iso = db::format_stored_date(*date);
    if (date->has_time) iso[10] = 'T';
    return json_string(iso);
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
            const Text& value = host.fact(column.fact);
            out += json_string(column.name) + ": " +
                   (column.date ? json_date(value) : json_value(value)) + ", ";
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
                const ProgramColumn& column = kProgramColumns[i];
                const Text& value = program.*column.member;
                out += json_string(column.name) + ": " +
                       (column.member == &ProgramRecord::update_date ? json_date(value)
                                                                     : json_value(value));
            }
            out += "}";
        }
        out += "]}";
    }
    out += "\n]}\n";
    return out;
}

}  // namespace sandpiper::cli
