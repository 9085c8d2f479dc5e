#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/Manual.h"
#include "app/cli/TextFormats.h"
#include "tests/cli/CliProcess.h"
#include "tests/cli/InventoryFixture.h"

namespace sandpiper::testing {
namespace {

class CommandLineTest : public CliFolderTest {
  protected:
    void make_inventory() { make_fixture_inventory(env_); }
};

TEST_F(CommandLineTest, HelpGoesToStandardOutputWithStatusZero) {
    const manual::Program& program = manual::cli_program();
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help"}, {"-h"}}) {
        const CliResult r = run_cli(args, env_);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_EQ(r.err, "") << args[0];
        EXPECT_EQ(r.out, manual::help_text(program)) << args[0];
        for (const manual::Command& command : program.commands)
            EXPECT_NE(r.out.find("sandpiper-cli " + std::string(command.name)), std::string::npos);
    }
    for (const manual::Command& command : program.commands) {
        const std::string name(command.name);
        const CliResult r = run_cli({name, "--help"}, env_);
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_TRUE(r.out.starts_with("usage: sandpiper-cli " + name)) << r.out;
        // Help is no run: it touches no database.
        EXPECT_FALSE(std::filesystem::exists(env_["SANDPIPER_DATABASE"])) << name;
    }
    const CliResult version = run_cli({"--version"}, env_);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "sandpiper-cli " + std::string(manual::version()) + "\n");
}

TEST_F(CommandLineTest, UsageErrorsSayWhatWasWrongAndExitTwo) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"survey", "--format", "xml"}, "--format takes one of text json csv"},
        {{"survey", "--format"}, "--format needs FORMAT"},
        {{"survey", "--bogus"}, "unknown option --bogus"},
        {{"export", "--cycle", "0"}, "--cycle takes current or a cycle number"},
        {{"export", "--format", "json", "--excel"}, "--excel is for CSV"},
        {{"export", "--excel=yes"}, "--excel takes no value"},
        {{"report"}, "report needs --out FILE"},
        {{"report", "--out", "a.html", "extra"}, "report takes no operand"},
        {{"batch", "--format", "csv"}, "unknown option --format"},
        {{"batch", "--jobs"}, "--jobs needs N"},
        {{"batch", "--jobs", "0"}, "--jobs takes a whole number from 1 to 256"},
        {{"batch", "--jobs=257"}, "--jobs takes a whole number from 1 to 256"},
        {{"batch", "-j", "-4"}, "--jobs takes a whole number from 1 to 256"},
        {{"batch", "--jobs", "8x"}, "--jobs takes a whole number from 1 to 256"},
        // Neither an address nor a name: refused before any connection or lookup.
        {{"survey", "127.0.3"}, "127.0.3: not an IPv4 address or a host name"},
        {{"survey", "127.0.3.256"}, "127.0.3.256: not an IPv4 address or a host name"},
        {{"survey", "1.2.3.4.5"}, "1.2.3.4.5: not an IPv4 address or a host name"},
        {{"survey", "１２７．０．３"}, "１２７．０．３: not an IPv4 address or a host name"},
        {{"survey", "pc 01"}, "pc 01: not an IPv4 address or a host name"},
    };
    for (const auto& [args, error] : cases) {
        const CliResult r = run_cli(args, env_);
        EXPECT_EQ(r.status, 2) << error;
        EXPECT_TRUE(
            r.err.starts_with("sandpiper-cli: " + error + "\nusage: sandpiper-cli " + args[0]))
            << r.err;
        EXPECT_EQ(r.out, "") << error;
    }
}

// The three forms of one survey: the text is the summary as before, and json and csv carry
// the same texts in the same order.
TEST_F(CommandLineTest, SurveyFormatsCarryTheSummarysTexts) {
    const CliResult text = run_cli({"survey", kSilentHost}, env_);
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.out, std::string("IPアドレス : ") + kSilentHost +
                            "\r\nメーカー : \r\nモデル : \r\nCPU : \r\nメモリ : \r\n"
                            "HardDiskモデル : \r\nOSの種類 :  \r\nパソコン利用者 :   \r\n");
    const CliResult json = run_cli({"survey", "--format", "json", kSilentHost}, env_);
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.err, text.err);
    // The export's key names; what the window left blank (the OS field is one blank) is null.
    EXPECT_EQ(json.out, std::string("{\"IP_address\": \"") + kSilentHost +
                            "\", \"maker\": null, \"model\": null, "
                            "\"central_processing_unit\": null, \"Memory\": null, "
                            "\"hard_disk_model\": null, \"operating_system\": null, "
                            "\"current_user\": null, \"name\": null, \"Position\": null, "
                            "\"programs\": []}\n");

    // This computer lists its packages: the rows of all three forms agree one for one.
    const CliResult local = run_cli({"survey"}, env_);
    const CliResult csv = run_cli({"survey", "--format=csv"}, env_);
    const CliResult local_json = run_cli({"survey", "--format", "json", ""}, env_);
    ASSERT_EQ(local.status, 0) << local.err;
    ASSERT_EQ(csv.status, 0) << csv.err;
    std::istringstream summary(local.out), rows(csv.out);
    std::string line, row;
    for (int i = 0; i < 8; ++i) std::getline(summary, line);
    std::getline(rows, row);
    EXPECT_EQ(row, "№,Program Name,Version,Install Date,Product ID");
    int count = 0;
    while (std::getline(summary, line)) {
        ASSERT_TRUE(std::getline(rows, row)) << "csv ends before row " << count;
        line.pop_back();  // CR
        const std::size_t number_end = line.find("  ");
        const std::string number = line.substr(0, number_end);
        EXPECT_TRUE(row.starts_with(number + ",")) << row;
        // The package name from the summary is the csv's second field.
        const std::string name =
            line.substr(number_end + 2, line.find(' ', number_end + 2) - number_end - 2);
        EXPECT_NE(row.find("," + name + ","), std::string::npos) << row;
        EXPECT_NE(
            local_json.out.find("{\"number\": " + number + ", \"Program_Name\": \"" + name + "\""),
            std::string::npos)
            << name;
        ++count;
    }
    EXPECT_GT(count, 0) << "this computer lists no package";
    EXPECT_FALSE(std::getline(rows, row)) << "csv has more rows than the summary";
}

// What the address box takes besides a dotted address: full-width digits and stops, and a
// host name, which is looked up and its address said on standard error.
TEST_F(CommandLineTest, SurveyTakesFullWidthAddressesAndHostNames) {
    const CliResult full_width = run_cli({"survey", "１２７．８３．４１．９"}, env_);
    EXPECT_EQ(full_width.status, 1);
    EXPECT_EQ(full_width.err, std::string(kSilentHost) +
                                  ": no answer on TCP port 139 (off or unreachable)\n"
                                  "電源が入っていないか、通信ができない状況です\n");
    EXPECT_TRUE(full_width.out.starts_with(std::string("IPアドレス : ") + kSilentHost + "\r\n"));

    // Nothing serves port 139 on this computer in the tests' network.
    const CliResult name = run_cli({"survey", "localhost"}, env_);
    EXPECT_EQ(name.status, 1);
    EXPECT_EQ(name.err,
              "sandpiper-cli: localhost is 127.0.0.1\n"
              "127.0.0.1: no answer on TCP port 139 (off or unreachable)\n"
              "電源が入っていないか、通信ができない状況です\n");
    EXPECT_TRUE(name.out.starts_with("IPアドレス : localhost\r\n"));
}

TEST_F(CommandLineTest, ExportWritesEveryHostAndProgramAsCsv) {
    make_inventory();
    const CliResult r = run_cli({"export"}, env_);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string facts10 =
        "192.168.1.10,,PC10,富士,M1,2400,8191,DISK X,Windows 10 Pro,YAMADA,2026/12/01,True,";
    const std::string facts09 =
        "192.168.001.009,,PC09,Maker B,M2,3000,16383,DISK Y,Windows 11 Pro,SUZUKI,2026/12/01,"
        "True,";
    EXPECT_EQ(r.out,
              "IP_address,Mac_Address,Host_Name,maker,model,central_processing_unit,Memory,"
              "hard_disk_model,operating_system,current_user,Update_date,update_flag,"
              "Program_Name,Version,Install_Date,Product_ID,Program_Update_Date\n" +
                  facts10 +
                  "Adobe Acrobat 7.0 Standard - Japanese,7.0,20050101,1118-0001,2026/12/01\n" +
                  facts10 + "\"Tool, \"\"quoted\"\"\",1.0,,,2026/12/01\n" + facts09 +
                  "\"Tool, \"\"quoted\"\"\",1.1,,,2026/12/01\n" + facts09 +
                  "Adobe Acrobat 7.0 Standard - Japanese,7.0,,1118-0002,2026/12/01\n" +
                  "192.168.1.11,,,,,,,,,,,False,,,,,\n"
                  "10.0.0.99,,,,,,,,,,,,\"Two\nlines\",,,,2026/12/01\n");

    const CliResult excel = run_cli({"export", "--excel", "--format", "csv"}, env_);
    ASSERT_EQ(excel.status, 0) << excel.err;
    EXPECT_TRUE(excel.out.starts_with("\xEF\xBB\xBFIP_address,")) << "a byte-order mark first";
    std::string expected_excel;
    for (std::size_t i = 0; i < r.out.size(); ++i) {
        // Every line end becomes CR LF; the line break inside the quoted field stays.
        const bool quoted_break = r.out.compare(i + 1, 5, "lines") == 0;
        expected_excel += r.out[i] == '\n' && !quoted_break ? "\r\n" : std::string(1, r.out[i]);
    }
    // Versions, install dates and IDs that a spreadsheet would turn into numbers are marked
    // as texts; the numbers of memory and clock, and the dates, are not.
    for (const char* text : {"7.0", "20050101", "1118-0001", "1118-0002", "1.0", "1.1"}) {
        const std::string plain = "," + std::string(text) + ",";
        for (std::size_t at; (at = expected_excel.find(plain)) != std::string::npos;)
            expected_excel.insert(at + 1, "'");
    }
    EXPECT_EQ(excel.out.substr(3), expected_excel);
}

// Texts a PC chose that a spreadsheet would run or turn into numbers.
constexpr const char* kSpreadsheetBait = R"(
INSERT INTO System_Information (IP_address, update_flag, Host_Name, maker, model, Memory,
    Update_date)
VALUES ('10.0.0.7', 1, '0123', '@SUM(1+1)', '=HYPERLINK("http://example.invalid";"click")',
        '8191', '2026/12/01');
INSERT INTO Application_Table (IP_Address, Program_Name, Version, Install_Date, Product_ID,
    Update_Date)
VALUES ('10.0.0.7', '+1+cmd|'' /C calc''!A0', '10.0', '=1+1', '12E4', '2026/12/01'),
       ('10.0.0.7', '-2+3', '7.10', '20050101', '1118-0001', '2026/12/01'),
       ('10.0.0.7', char(9) || '=1+2', '10.0.19041.1', NULL, '00042', '2026/12/01');
)";

// The --excel file as LibreOffice Calc opens it: no cell is a formula, and each text stays
// the text it was, with the apostrophe that keeps it one; the numbers of the numeric columns
// stay numbers. Without --excel the texts are written exactly.
TEST_F(CommandLineTest, ExcelCsvOpensInCalcWithoutFormulasAndWithItsTexts) {
    ASSERT_EQ(run_cli({"init-db"}, env_).status, 0);
    add_fixture_sql(env_, kSpreadsheetBait);
    const CliResult plain = run_cli({"export"}, env_);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.out.find(",\"=HYPERLINK(\"\"http://example.invalid\"\";\"\"click\"\")\","),
              std::string::npos)
        << plain.out;
    EXPECT_NE(plain.out.find(",+1+cmd|' /C calc'!A0,10.0,=1+1,12E4,"), std::string::npos);

    const std::filesystem::path csv = folder_ / "inventory.csv";
    ASSERT_EQ(run_cli({"export", "--excel", "--out", csv.string()}, env_).status, 0);
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/soffice"))
        << "scripts/install-deps.sh installs it";
    // Comma, double quote, UTF-8, from line 1: how Calc's import dialog reads this file.
    const std::string convert = "cd " + folder_.string() + " && HOME=" + folder_.string() +
                                " soffice --headless --norestore --infilter=CSV:44,34,76,1 "
                                "--convert-to fods inventory.csv > soffice.log 2>&1";
    ASSERT_EQ(std::system(convert.c_str()), 0) << read(folder_ / "soffice.log");
    const std::string sheet = read(folder_ / "inventory.fods");
    ASSERT_NE(sheet.find("<table:table-cell"), std::string::npos) << read(folder_ / "soffice.log");
    EXPECT_EQ(sheet.find("table:formula="), std::string::npos) << "a cell became a formula";

    // Each cell Calc read: its type and its text.
    std::vector<std::pair<std::string, std::string>> cells;
    for (std::size_t at = 0; (at = sheet.find("<table:table-cell ", at)) != std::string::npos;) {
        const std::size_t end = sheet.find("</table:table-cell>", at);
        const std::string cell = sheet.substr(at, end - at);
        at = end;
        const std::size_t type = cell.find("office:value-type=\"");
        const std::size_t text = cell.find("<text:p>");
        if (type == std::string::npos || text == std::string::npos) continue;
        cells.emplace_back(cell.substr(type + 19, cell.find('"', type + 19) - type - 19),
                           cell.substr(text + 8, cell.find("</text:p>") - text - 8));
    }
    const auto has = [&cells](const std::string& type, const std::string& text) {
        return std::ranges::find(cells, std::pair{type, text}) != cells.end();
    };
    const std::pair<std::string, std::string> expected[] = {
        {"string", "&apos;=HYPERLINK(&quot;http://example.invalid&quot;;&quot;click&quot;)"},
        {"string", "&apos;@SUM(1+1)"},
        {"string", "&apos;+1+cmd|&apos; /C calc&apos;!A0"},
        {"string", "&apos;-2+3"},
        {"string", "&apos;=1+1"},
        {"string", "&apos;<text:tab/>=1+2"},
        {"string", "&apos;10.0"},
        {"string", "&apos;7.10"},
        {"string", "&apos;12E4"},
        {"string", "&apos;1118-0001"},
        {"string", "&apos;00042"},
        {"string", "&apos;0123"},
        {"string", "10.0.19041.1"},
        {"string", "10.0.0.7"},
        {"float", "8191"},
    };
    for (const auto& [type, text] : expected) EXPECT_TRUE(has(type, text)) << type << " " << text;
}

TEST(SpreadsheetTextTest, FiguresAndFormulasAreTold) {
    const struct {
        const char* text;
        bool formula;
        bool figure;
    } cases[] = {
        {"=1+1", true, false},
        {"+81 3 1234", true, false},
        {"-5", true, true},
        {"@SUM(A1)", true, false},
        {"\t=1", true, false},
        {"\r=1", true, false},
        {"10.0", false, true},
        {"0123", false, true},
        {"7.10", false, true},
        {"1118-0001", false, true},
        {"2026/12/01", false, true},
        {"12:30", false, true},
        {"12E4", false, true},
        {"1e-3", false, true},
        {"50%", false, true},
        {"1,234", false, true},
        {"(12)", false, true},
        {" 42 ", false, true},
        {"１２３", false, true},
        {"10.0.19041.1", false, false},
        {"192.168.1.10", false, false},
        {"1.2.3", false, true},
        {"PC10", false, false},
        {"E12", false, false},
        {"Office 2019", false, false},
        {"", false, false},
        {"'x", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cli::starts_formula(c.text), c.formula) << c.text;
        EXPECT_EQ(cli::reads_as_figure(c.text), c.figure) << c.text;
        EXPECT_EQ(cli::spreadsheet_text(c.text), (c.figure ? "'" : "") + std::string(c.text));
    }
}

// --out writes files only: what is not one is refused and left as it was, "-" is standard
// output, and a file that was there keeps its mode and owner.
TEST_F(CommandLineTest, OutWritesRegularFilesOnly) {
    make_inventory();
    const std::filesystem::path fifo = folder_ / "fifo", device = folder_ / "null",
                                socket_path = folder_ / "socket", link = folder_ / "stdout";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::filesystem::create_symlink("/proc/self/fd/1", link);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::snprintf(where.sun_path, sizeof where.sun_path, "%s", socket_path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    std::vector<std::filesystem::path> refused = {fifo, socket_path, link};
    // A node like /dev/null's, made here: the real one is never the test's to risk.
    if (::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) refused.push_back(device);
    for (const std::filesystem::path& path : refused) {
        for (const char* command : {"export", "report"}) {
            SCOPED_TRACE(path.string() + " " + command);
            const CliResult r = run_cli({command, "--out", path.string()}, env_);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "sandpiper-cli: " + path.string() +
                                 " is not a regular file (a device, FIFO or socket); nothing was "
                                 "written\n");
            EXPECT_EQ(r.out, "");
            struct stat after {};
            ASSERT_EQ(::lstat(path.c_str(), &after), 0);
            EXPECT_FALSE(S_ISREG(after.st_mode)) << "replaced by a file";
        }
    }
    ::close(listener);
    EXPECT_TRUE(std::filesystem::is_symlink(link));

    const CliResult dash = run_cli({"export", "--out", "-"}, env_);
    EXPECT_EQ(dash.status, 0) << dash.err;
    EXPECT_EQ(dash.out, run_cli({"export"}, env_).out);
    EXPECT_FALSE(std::filesystem::exists(folder_ / "-"));

    // Product IDs are licence keys: a private file stays private, and keeps its owner.
    const std::filesystem::path kept = folder_ / "private.csv";
    std::ofstream(kept) << "old";
    ASSERT_EQ(::chmod(kept.c_str(), 0600), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(kept.c_str(), 4321, 4322), 0);
    }
    ASSERT_EQ(run_cli({"export", "--out", kept.string()}, env_).status, 0);
    struct stat after {};
    ASSERT_EQ(::stat(kept.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    if (root) {
        EXPECT_EQ(after.st_uid, 4321u);
        EXPECT_EQ(after.st_gid, 4322u);
    }
    EXPECT_TRUE(read(kept).starts_with("IP_address,"));
}

TEST_F(CommandLineTest, ExportAsJsonIsOneDocumentWithProgramsByHost) {
    make_inventory();
    const std::filesystem::path out = folder_ / "inventory.json";
    const CliResult r = run_cli({"export", "--format", "json", "--out", out.string()}, env_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string json = read(out);
    EXPECT_TRUE(json.starts_with("{\"cycle\": \"current\",\n\"hosts\": [\n")) << json;
    EXPECT_NE(json.find("\"IP_address\": \"192.168.1.10\", \"Mac_Address\": null, "
                        "\"Host_Name\": \"PC10\", \"maker\": \"富士\""),
              std::string::npos);
    EXPECT_NE(json.find("{\"Program_Name\": \"Tool, \\\"quoted\\\"\", \"Version\": \"1.1\", "
                        "\"Install_Date\": null"),
              std::string::npos);
    EXPECT_NE(json.find("\"Program_Name\": \"Two\\nlines\""), std::string::npos);
    EXPECT_NE(json.find("\"update_flag\": false,\n   \"programs\": []}"), std::string::npos);
    // Dates in ISO 8601 form, whatever form the database keeps them in.
    EXPECT_NE(json.find("\"current_user\": \"YAMADA\", \"Update_date\": \"2026-12-01\", "),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"Product_ID\": \"1118-0001\", \"Program_Update_Date\": \"2026-12-01\"}"),
              std::string::npos);
    EXPECT_EQ(json.find("2026/12/01"), std::string::npos);
    // The system's JSON reader takes it as one document of four hosts.
    const std::string check =
        "python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
        "print(len(d[\"hosts\"]), sum(len(h[\"programs\"]) for h in "
        "d[\"hosts\"]))' " +
        out.string() + " > " + (folder_ / "count").string();
    ASSERT_EQ(std::system(check.c_str()), 0);
    EXPECT_EQ(read(folder_ / "count"), "4 5\n");
}

// Two earlier cycles as the flag reset keeps them: Application_Table's columns, then the
// reset's date and the cycle's number.
constexpr const char* kHistory = R"(
CREATE TABLE Application_History (IP_Address VARCHAR(50), Program_Name VARCHAR(200),
    Version VARCHAR(100), Install_Date VARCHAR(20), Product_ID VARCHAR(100), Update_Date DATE,
    Reset_Date DATE, Cycle INTEGER);
INSERT INTO Application_History VALUES
    ('192.168.1.10', 'Tool, "quoted"', '0.9', NULL, NULL, '2026/10/01', '2026/11/01', 1),
    ('192.168.1.10', 'Old Viewer', '3.0', NULL, NULL, '2026/10/01', '2026/11/01', 1),
    ('192.168.1.10', 'Tool, "quoted"', '1.0', NULL, NULL, '2026/11/05', '2026/11/30', 2),
    ('192.168.1.10', 'Old Viewer', '3.0', NULL, NULL, '2026/11/05', '2026/11/30', 2),
    ('192.168.1.12', 'Gone Host Tool', '1', NULL, NULL, '2026/11/05', '2026/11/30', 2);
)";

TEST_F(CommandLineTest, ChangesListWhatEachHostGainedLostAndUpdated) {
    make_inventory();
    const CliResult none = run_cli({"changes"}, env_);
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "sandpiper-cli: this database keeps no earlier cycles\n");

    add_fixture_sql(env_, kHistory);
    const std::vector<std::pair<std::vector<std::string>, std::string>> listed = {
        {{"changes"},
         "changes from cycle 2 to the current cycle\n"
         "192.168.1.10\n"
         "  + Adobe Acrobat 7.0 Standard - Japanese 7.0\n"
         "  - Old Viewer 3.0\n"
         "192.168.1.9\n"
         "  + Adobe Acrobat 7.0 Standard - Japanese 7.0\n"
         "  + Tool, \"quoted\" 1.1\n"
         "10.0.0.99\n"
         "  + Two\nlines\n"
         "192.168.1.12\n"
         "  - Gone Host Tool 1\n"},
        {{"changes", "--from", "1", "--to", "2"},
         "changes from cycle 1 to cycle 2\n"
         "192.168.1.10\n"
         "  ~ Tool, \"quoted\" 0.9 -> 1.0\n"
         "192.168.1.12\n"
         "  + Gone Host Tool 1\n"},
    };
    for (const auto& [args, out] : listed) {
        const CliResult r = run_cli(args, env_);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, out);
    }

    const CliResult exported = run_cli({"export", "--cycle", "1", "--format", "json"}, env_);
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_TRUE(
        exported.out.starts_with("{\"cycle\": \"1\",\n\"hosts\": [\n  {\"IP_address\": "
                                 "\"192.168.1.10\", \"Mac_Address\": null"))
        << exported.out;
    EXPECT_NE(exported.out.find("{\"Program_Name\": \"Old Viewer\", \"Version\": \"3.0\""),
              std::string::npos);
    EXPECT_EQ(exported.out.find("Gone Host Tool"), std::string::npos) << "that was cycle 2";

    const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
        {{"export", "--cycle", "5"}, "sandpiper-cli: no cycle 5 (cycles 1 to 2 are kept)\n"},
        {{"changes", "--from", "3"}, "sandpiper-cli: no cycle 3 (cycles 1 to 2 are kept)\n"},
    };
    for (const auto& [args, err] : refused) {
        const CliResult r = run_cli(args, env_);
        EXPECT_EQ(r.status, 1) << args[1];
        EXPECT_EQ(r.err, err);
    }
    EXPECT_EQ(run_cli({"changes", "--from", "2", "--to", "1"}, env_).status, 2);
}

// Two kept cycles with their hosts' facts: 192.168.1.12 was missed in cycle 2 (its facts
// date from cycle 1, it has no programs there), and 192.168.1.11 is still pending in the
// current cycle. Neither is said to have lost or gained its programs.
constexpr const char* kMissedCycles = R"(
CREATE TABLE Application_History (IP_Address VARCHAR(50), Program_Name VARCHAR(200),
    Version VARCHAR(100), Install_Date VARCHAR(20), Product_ID VARCHAR(100), Update_Date DATE,
    Reset_Date DATE, Cycle INTEGER);
CREATE TABLE System_History (IP_address VARCHAR(255), Update_date DATE, Reset_Date DATE,
    Cycle INTEGER);
INSERT INTO System_History VALUES
    ('192.168.1.11', '2026/10/02', '2026/10/31', 1),
    ('192.168.1.12', '2026/10/03', '2026/10/31', 1),
    ('192.168.1.11', '2026/11/06', '2026/11/30', 2),
    ('192.168.1.12', '2026/10/03', '2026/11/30', 2);
INSERT INTO Application_History VALUES
    ('192.168.1.11', 'Eleven Tool', '1', NULL, NULL, '2026/10/02', '2026/10/31', 1),
    ('192.168.1.12', 'Twelve Tool', '1', NULL, NULL, '2026/10/03', '2026/10/31', 1),
    ('192.168.1.11', 'Eleven Tool', '1', NULL, NULL, '2026/11/06', '2026/11/30', 2);
INSERT INTO System_Information (IP_address, update_flag, Update_date)
    VALUES ('192.168.1.12', 1, '2026/12/01');
INSERT INTO Application_Table (IP_Address, Program_Name, Version, Update_Date)
    VALUES ('192.168.1.12', 'Twelve Tool', '2', '2026/12/01');
)";

TEST_F(CommandLineTest, ChangesSayAHostACycleMissedWasNotSurveyed) {
    make_inventory();
    add_fixture_sql(env_, kMissedCycles);
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"changes"},
         "192.168.1.11\n  not surveyed in the current cycle\n"
         "192.168.1.12\n  not surveyed in cycle 2\n"},
        {{"changes", "--from", "1", "--to", "2"},
         "changes from cycle 1 to cycle 2\n192.168.1.12\n  not surveyed in cycle 2\n"},
    };
    for (const auto& [args, block] : cases) {
        const CliResult r = run_cli(args, env_);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(block), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Eleven Tool"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Twelve Tool"), std::string::npos) << r.out;
    }
}

// A program name that would retitle a terminal and a C1 control: a terminal gets them
// written out, a pipe and a file the exact text, and JSON escapes them always.
// The history as the flag reset itself keeps it: the cycle just ended is cycle 1.
TEST_F(CommandLineTest, ChangesReadTheCyclesTheFlagResetKept) {
    make_inventory();
    ASSERT_EQ(run_cli({"flag-reset"}, env_).status, 0);
    const CliResult r = run_cli({"changes"}, env_);
    ASSERT_EQ(r.status, 0) << r.err;
    // Every host is pending again: none has lost its programs.
    EXPECT_TRUE(
        r.out.starts_with("changes from cycle 1 to the current cycle\n192.168.1.10\n"
                          "  not surveyed in the current cycle\n"))
        << r.out;
    const CliResult past = run_cli({"export", "--cycle", "1"}, env_);
    ASSERT_EQ(past.status, 0) << past.err;
    EXPECT_NE(past.out.find("192.168.001.009,,PC09,Maker B,M2,3000,16383,DISK Y,Windows 11 Pro,"
                            "SUZUKI,2026/12/01,,\"Tool, \"\"quoted\"\"\",1.1,"),
              std::string::npos)
        << past.out;

    // The facts the cycle left are kept beside its programs and compared with today's, once
    // the host is surveyed again (here with no programs).
    add_fixture_sql(env_,
                    "UPDATE System_Information SET Memory = '32767', current_user = 'SATO', "
                    "update_flag = 1 WHERE Host_Name = 'PC09';");
    const CliResult facts = run_cli({"changes"}, env_);
    ASSERT_EQ(facts.status, 0) << facts.err;
    EXPECT_NE(facts.out.find("  - Tool, \"quoted\" 1.1\n"
                             "  memory: 16383 -> 32767\n"
                             "  user: SUZUKI -> SATO\n"),
              std::string::npos)
        << facts.out;
}

TEST_F(CommandLineTest, ControlCharactersReachATerminalWrittenOut) {
    ASSERT_EQ(run_cli({"init-db"}, env_).status, 0);
    add_fixture_sql(env_,
                    "INSERT INTO Application_Table (IP_Address, Program_Name, Version) VALUES "
                    "('10.0.0.1', char(27) || ']0;owned' || char(7), '1' || char(133));");
    const CliResult piped = run_cli({"export"}, env_);
    EXPECT_NE(piped.out.find(",\x1b]0;owned\x07,1\xc2\x85,"), std::string::npos) << piped.out;
    const CliResult shown = run_cli({"export"}, env_, false, true);
    EXPECT_EQ(shown.out.find('\x1b'), std::string::npos) << "an escape reached the terminal";
    EXPECT_NE(shown.out.find(",\\x1b]0;owned\\x07,1\\u0085,"), std::string::npos) << shown.out;
    add_fixture_sql(env_, kHistory);
    const CliResult changes = run_cli({"changes"}, env_, false, true);
    EXPECT_NE(changes.out.find("  + \\x1b]0;owned\\x07 1\\u0085"), std::string::npos)
        << changes.out;
    EXPECT_EQ(changes.out.find('\x1b'), std::string::npos);
    const CliResult json = run_cli({"export", "--format", "json"}, env_);
    EXPECT_NE(json.out.find("\"\\u001b]0;owned\\u0007\", \"Version\": \"1\\u0085\""),
              std::string::npos)
        << json.out;
}

TEST_F(CommandLineTest, FailedExportTellsWhyAndLeavesNoFile) {
    const CliResult missing = run_cli({"export"}, env_);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("no inventory database at"), std::string::npos) << missing.err;
    EXPECT_FALSE(std::filesystem::exists(env_["SANDPIPER_DATABASE"]));

    make_inventory();
    const std::filesystem::path nowhere = folder_ / "no-such-folder" / "out.csv";
    const CliResult unwritable = run_cli({"export", "-o", nowhere.string()}, env_);
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_NE(unwritable.err.find("cannot write " + nowhere.string()), std::string::npos)
        << unwritable.err;

    // A file that was there is replaced whole, and nothing is left beside it.
    const std::filesystem::path kept = folder_ / "inventory.csv";
    std::ofstream(kept) << "old";
    ASSERT_EQ(run_cli({"export", "--out", kept.string()}, env_).status, 0);
    EXPECT_TRUE(read(kept).starts_with("IP_address,"));
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
        files += entry.path().filename().string().starts_with(".inventory.csv");
    EXPECT_EQ(files, 0) << "a temporary file was left behind";

    const CliResult cycle = run_cli({"export", "--cycle", "3"}, env_);
    EXPECT_EQ(cycle.status, 1);
    EXPECT_NE(cycle.err.find("cycle"), std::string::npos) << cycle.err;

    // A shared database named with a password in its URI is refused without showing it.
    auto shared = env_;
    shared["SANDPIPER_DATABASE"] = "postgresql://ops:Secret-Heron-4@127.0.0.1:1/inventory";
    for (const char* command : {"export", "changes"}) {
        const CliResult refused = run_cli({command}, shared);
        EXPECT_EQ(refused.status, 1) << command;
        EXPECT_EQ(refused.err.find("Secret-Heron-4"), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("holds a password"), std::string::npos) << refused.err;
    }
}

}  // namespace
}  // namespace sandpiper::testing
