#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/cli/CliProcess.h"
#include "tests/cli/InventoryFixture.h"

namespace sandpiper::testing {
namespace {

// Texts a PC chose that a spreadsheet would run, turn into numbers, or read as an escape.
constexpr const char* kWorkbookBait = R"(
INSERT INTO System_Information (IP_address, update_flag, Host_Name, maker, model, Memory,
    central_processing_unit, Update_date)
VALUES ('10.0.0.7', 1, '0123', '@SUM(1+1)', '=HYPERLINK("http://example.invalid";"click")',
        '4096', 'fast', 'not a date');
INSERT INTO Application_Table (IP_Address, Program_Name, Version, Install_Date, Product_ID,
    Update_Date)
VALUES ('10.0.0.7', '+1+cmd|'' /C calc''!A0', '10.0', '=1+1', '12E4', '2026/12/02'),
       ('10.0.0.7', 'Escape _x0041_ kept', '7.10', '20050101', '00042', '2026/12/02');
)";

// One cell as Calc read it: its type, its text, and its date for a date cell.
struct Cell {
    std::string type, text, date;
    bool operator==(const Cell&) const = default;
};

// The cells of each sheet of a flat OpenDocument spreadsheet, by sheet name, in order;
// empty cells are left out.
std::map<std::string, std::vector<Cell>> sheets_of(const std::string& fods) {
    std::map<std::string, std::vector<Cell>> sheets;
    const auto attribute = [](const std::string& tag, const std::string& name) {
        const std::size_t at = tag.find(" " + name + "=\"");
        if (at == std::string::npos) return std::string();
        const std::size_t start = at + name.size() + 3;
        return tag.substr(start, tag.find('"', start) - start);
    };
    std::vector<Cell>* sheet = nullptr;
    for (std::size_t at = 0; (at = fods.find('<', at)) != std::string::npos; ++at) {
        if (fods.compare(at, 13, "<table:table ") == 0) {
            sheet = &sheets[attribute(fods.substr(at, fods.find('>', at) - at), "table:name")];
        } else if (sheet != nullptr && fods.compare(at, 18, "<table:table-cell ") == 0) {
            const std::string tag = fods.substr(at, fods.find('>', at) - at);
            const std::string type = attribute(tag, "office:value-type");
            if (type.empty()) continue;
            const std::size_t text = fods.find("<text:p>", at);
            const std::size_t text_end = fods.find("</text:p>", text);
            sheet->push_back({type, fods.substr(text + 8, text_end - text - 8),
                              attribute(tag, "office:date-value")});
        }
    }
    return sheets;
}

class WorkbookTest : public CliFolderTest {};

// The workbook as LibreOffice Calc opens it: three sheets under Japanese titles; every text
// a text cell, exactly as stored, never a formula; clock and memory numbers, update dates
// dates; each sheet filtering its rows below a frozen title row.
TEST_F(WorkbookTest, XlsxOpensInCalcWithTextsNumbersAndDates) {
    make_fixture_inventory(env_);
    add_fixture_sql(env_, kWorkbookBait);
    const std::filesystem::path book = folder_ / "inventory.xlsx";
    const CliResult written = run_cli({"export", "--format", "xlsx", "--out", book.string()}, env_);
    ASSERT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(written.out, "");
    const std::string bytes = read(book);
    ASSERT_TRUE(bytes.starts_with("PK")) << "not a zip container";
    // Down a pipe the same workbook comes out.
    const CliResult piped = run_cli({"export", "--format=xlsx"}, env_);
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(piped.out.starts_with("PK"));

    ASSERT_TRUE(std::filesystem::exists("/usr/bin/soffice"))
        << "scripts/install-deps.sh installs it";
    const std::string convert = "cd " + folder_.string() + " && HOME=" + folder_.string() +
                                " soffice --headless --norestore --convert-to fods "
                                "inventory.xlsx > soffice.log 2>&1";
    ASSERT_EQ(std::system(convert.c_str()), 0) << read(folder_ / "soffice.log");
    const std::string fods = read(folder_ / "inventory.fods");
    EXPECT_EQ(fods.find("table:formula="), std::string::npos) << "a cell became a formula";
    auto sheets = sheets_of(fods);
    ASSERT_EQ(sheets.size(), 3u) << read(folder_ / "soffice.log");

    const std::vector<std::string> titles[] = {
        {"IPアドレス", "MACアドレス", "ホスト名", "状態", "メーカー", "モデル", "CPU (MHz)",
         "メモリ (MB)", "Hard Disk モデル", "OSの種類", "パソコン利用者", "更新日", "プログラム数"},
        {"IPアドレス", "ホスト名", "Program Name", "Version", "Install Date", "Product ID",
         "更新日"},
        {"IPアドレス", "ホスト名", "Program Name", "Product ID"},
    };
    const char* names[] = {"ホスト", "プログラム", "製品ID"};
    for (int s = 0; s < 3; ++s) {
        const std::vector<Cell>& cells = sheets[names[s]];
        ASSERT_GE(cells.size(), titles[s].size()) << names[s];
        for (std::size_t c = 0; c < titles[s].size(); ++c)
            EXPECT_EQ(cells[c], (Cell{"string", titles[s][c], ""})) << names[s] << " " << c;
    }

    const auto has = [&sheets](const char* sheet, const Cell& cell) {
        return std::ranges::find(sheets[sheet], cell) != sheets[sheet].end();
    };
    const struct {
        const char* sheet;
        Cell cell;
    } expected[] = {
        {"ホスト", {"string", "192.168.001.009", ""}},
        {"ホスト", {"string", "0123", ""}},
        {"ホスト", {"string", "富士", ""}},
        {"ホスト", {"string", "@SUM(1+1)", ""}},
        {"ホスト",
         {"string", "=HYPERLINK(&quot;http://example.invalid&quot;;&quot;click&quot;)", ""}},
        {"ホスト", {"string", "未調査", ""}},
        {"ホスト", {"float", "2400", ""}},
        {"ホスト", {"float", "16383", ""}},
        {"ホスト", {"date", "2026/12/01", "2026-12-01"}},
        // A clock and a date that are not one stay the texts they are.
        {"ホスト", {"string", "fast", ""}},
        {"ホスト", {"string", "not a date", ""}},
        {"プログラム", {"string", "+1+cmd|&apos; /C calc&apos;!A0", ""}},
        {"プログラム", {"string", "=1+1", ""}},
        {"プログラム", {"string", "10.0", ""}},
        {"プログラム", {"string", "7.10", ""}},
        {"プログラム", {"string", "7.0", ""}},
        {"プログラム", {"string", "20050101", ""}},
        {"プログラム", {"string", "12E4", ""}},
        {"プログラム", {"string", "Escape _x0041_ kept", ""}},
        {"プログラム", {"date", "2026/12/02", "2026-12-02"}},
        {"製品ID", {"string", "1118-0001", ""}},
        {"製品ID", {"string", "1118-0002", ""}},
        {"製品ID", {"string", "00042", ""}},
        {"製品ID", {"string", "12E4", ""}},
    };
    for (const auto& [sheet, cell] : expected)
        EXPECT_TRUE(has(sheet, cell)) << sheet << ": " << cell.type << " " << cell.text;
    // Nothing else is a number: the clock, memory and program count of the two surveyed
    // hosts, the program counts of the pending one and of the program row of no host's
    // address, and the bait's memory and program count.
    EXPECT_EQ(std::ranges::count(sheets["ホスト"], "float", &Cell::type), 3 + 3 + 1 + 1 + 2);
    EXPECT_FALSE(has("製品ID", {"string", "Tool, \"quoted\"", ""})) << "it has no product ID";

    // The filters cover each sheet's title row and every row below it.
    for (const char* range :
         {"ホスト.A1:ホスト.M6", "プログラム.A1:プログラム.G8", "製品ID.A1:製品ID.D5"}) {
        const std::size_t at = fods.find("table:target-range-address=\"" + std::string(range));
        ASSERT_NE(at, std::string::npos) << range;
        EXPECT_NE(fods.substr(at, fods.find('>', at) - at).find("display-filter-buttons=\"true\""),
                  std::string::npos)
            << range;
    }
    // Calc's headless conversion keeps no view settings: the frozen row is read in the file.
    const std::string panes =
        "python3 -c 'import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
        "print(sum(\"<pane ySplit=\\\"1\\\" topLeftCell=\\\"A2\\\"\" in "
        "z.read(\"xl/worksheets/sheet%d.xml\" % i).decode() "
        "for i in (1, 2, 3)))' " +
        book.string() + " > " + (folder_ / "panes").string();
    ASSERT_EQ(std::system(panes.c_str()), 0);
    EXPECT_EQ(read(folder_ / "panes"), "3\n");
}

TEST_F(WorkbookTest, XlsxIsNotWrittenOntoATerminal) {
    make_fixture_inventory(env_);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"export", "--format", "xlsx"}, {"export", "--format", "xlsx", "--out", "-"}}) {
        const CliResult r = run_cli(args, env_, false, true);
        EXPECT_EQ(r.status, 2) << args.size();
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(
            r.err.starts_with("sandpiper-cli: xlsx goes to a file (--out FILE) or a "
                              "pipe, not a terminal\nusage: sandpiper-cli export"))
            << r.err;
    }
    const CliResult missing = run_cli({"export", "--format", "xlsx", "--cycle", "4"}, env_);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
}

}  // namespace
}  // namespace sandpiper::testing
