#include <gtest/gtest.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "tests/cli/CliProcess.h"
#include "tests/cli/InventoryFixture.h"

namespace sandpiper::testing {
namespace {

// The bars' colour in the page's style sheet.
const QColor kBarColour(0x1f, 0x6f, 0xb5);

class ReportBrowserTest : public CliFolderTest {
  protected:
    void SetUp() override {
        CliFolderTest::SetUp();
        make_fixture_inventory(env_);
        page_ = folder_ / "report.html";
        const CliResult r = run_cli({"report", "--out", page_.string()}, env_);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.out, "");
    }
    // Runs headless chromium on the page with `mode` (--dump-dom, or --screenshot=FILE);
    // what it printed on standard output comes back.
    std::string chromium(const std::string& mode, const std::string& fragment = "") {
        const std::filesystem::path out = folder_ / "chromium.out";
        const std::string command =
            "timeout 120 chromium --headless --no-sandbox --disable-gpu --no-first-run "
            "--user-data-dir=" +
            (folder_ / "profile").string() + " --window-size=1000,1400 " + mode + " 'file://" +
            page_.string() + fragment + "' > " + out.string() + " 2> " +
            (folder_ / "chromium.err").string();
        const int status = std::system(command.c_str());
        EXPECT_EQ(status, 0) << read(folder_ / "chromium.err");
        return read(out);
    }

    std::filesystem::path page_;
};

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(ReportBrowserTest, PageLoadsNothingFromElsewhere) {
    const std::string page = read(page_);
    for (const char* reference : {"http:", "https:", "src=", "<link", "url(", "@import", "//cdn"})
        EXPECT_EQ(page.find(reference), std::string::npos) << reference;
    EXPECT_NE(page.find("default-src 'none'"), std::string::npos) << "the page forbids fetches";
}

TEST_F(ReportBrowserTest, ChartsCountsAndTablesAreInThePageTheBrowserBuilt) {
    const std::string dom = chromium("--dump-dom");
    // Four hosts (one only in the program table): two surveyed, one pending.
    EXPECT_NE(dom.find("<div class=\"state\" id=\"state-total\">合計<b>4</b>"), std::string::npos);
    EXPECT_NE(dom.find("id=\"state-surveyed\">調査済み<b>2</b>"), std::string::npos);
    EXPECT_NE(dom.find("id=\"state-pending\">未調査<b>1</b>"), std::string::npos);
    // One chart each, every bar a rectangle of the SVG that the browser parsed.
    for (const char* chart : {"chart-os", "chart-memory", "chart-disk"}) {
        const std::size_t start = dom.find(std::string("<svg id=\"") + chart + "\"");
        ASSERT_NE(start, std::string::npos) << chart;
        const std::string svg = dom.substr(start, dom.find("</svg>", start) - start);
        EXPECT_EQ(count_of(svg, "<rect class=\"bar\""), 2u) << chart;
        EXPECT_EQ(count_of(svg, "data-count=\"1\""), 2u) << chart;
    }
    const std::string memory = dom.substr(dom.find("<svg id=\"chart-memory\""));
    EXPECT_LT(memory.find(">8 GB</text>"), memory.find(">16 GB</text>")) << "sizes in order";
    // The most installed: the two programs each on two hosts, then the one on the orphan.
    const std::string top = dom.substr(dom.find("<table id=\"top-programs\">"));
    EXPECT_LT(top.find("Adobe Acrobat 7.0 Standard - Japanese</td><td class=\"number\">2"),
              top.find("Tool, \"quoted\"</td><td class=\"number\">2"));
    // The product of the product table, with each host's ID.
    EXPECT_NE(dom.find("<h3>Adobe Acrobat 7.0 Standard - Japanese</h3>"), std::string::npos);
    EXPECT_NE(dom.find("<td>192.168.1.10</td><td>PC10</td><td>1118-0001</td>"), std::string::npos);
    EXPECT_NE(dom.find("<td>192.168.1.9</td><td>PC09</td><td>1118-0002</td>"), std::string::npos);
    EXPECT_NE(dom.find("<span id=\"shown\">4 / 4</span>"), std::string::npos) << "script ran";
}

// A host whose address another PC answered at is listed in a section of its own, the names
// from the PCs shown as text whatever they hold; a page without such a host has none.
TEST_F(ReportBrowserTest, HostsThatMovedHaveASectionOfTheirOwn) {
    EXPECT_EQ(read(page_).find("id=\"moved\""), std::string::npos);
    add_fixture_sql(env_,
                    "INSERT INTO Host_Moves (IP_address, Stored_Mac_Address, Now_Mac_Address, "
                    "Stored_Host_Name, Now_Host_Name, Noted_Date) VALUES ('192.168.1.10', "
                    "'00-1B-21-3C-4D-5E', '00-1B-21-3C-4D-5E', 'PC-OLD', "
                    "'<img src=x onerror=alert(1)>', '2026/12/01')");
    const CliResult r = run_cli({"report", "--out", page_.string()}, env_);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string dom = chromium("--dump-dom");
    const std::size_t table = dom.find("<table id=\"moved\">");
    ASSERT_NE(table, std::string::npos) << dom;
    const std::string moved = dom.substr(table, dom.find("</table>", table) - table);
    EXPECT_NE(moved.find("<td>192.168.1.10</td><td>PC10</td><td>2026/12/01: stored PC-OLD, now "
                         "&lt;img src=x onerror=alert(1)&gt;</td>"),
              std::string::npos)
        << moved;
    EXPECT_EQ(count_of(moved, "<tr>"), 2u) << "its header and the one host";
    EXPECT_EQ(dom.find("<img"), std::string::npos);
}

TEST_F(ReportBrowserTest, HostTableSortsAndFiltersInTheBrowser) {
    // Memory (column 6), largest first, only the rows that mention Windows.
    const std::string dom = chromium("--dump-dom", "#sort=6&order=desc&filter=windows");
    EXPECT_NE(dom.find("<span id=\"shown\">2 / 4</span>"), std::string::npos);
    EXPECT_NE(dom.find("aria-sort=\"descending\">メモリ (MB)</th>"), std::string::npos);
    const std::size_t big = dom.find(">192.168.1.9</td>");
    const std::size_t small = dom.find(">192.168.1.10</td>");
    ASSERT_NE(big, std::string::npos);
    ASSERT_NE(small, std::string::npos);
    EXPECT_LT(dom.find(">192.168.1.9</td>", dom.find("<table id=\"hosts\">")),
              dom.find(">192.168.1.10</td>", dom.find("<table id=\"hosts\">")));
    const std::regex hidden_pending(
        "<tr data-order=\"2\" hidden=\"\"><td[^>]*>192\\.168\\.1\\.11<");
    EXPECT_TRUE(std::regex_search(dom, hidden_pending)) << "the pending host is filtered out";

    // Addresses sort by their numbers: .9 before .10 before .11.
    const std::string by_address = chromium("--dump-dom", "#sort=0");
    const std::size_t table = by_address.find("<table id=\"hosts\">");
    EXPECT_LT(by_address.find(">192.168.1.9</td>", table),
              by_address.find(">192.168.1.10</td>", table));
    EXPECT_LT(by_address.find(">192.168.1.10</td>", table),
              by_address.find(">192.168.1.11</td>", table));
}

// Small memories are grouped as the large ones are, to the nearest of 256 MB, 512 MB and the
// whole GB (0 is a memory the probe could not read); and a 200-character program name wraps in its
// cell, so that every column of every table stays inside the browser's window.
TEST_F(ReportBrowserTest, SmallMemoriesGroupAndLongNamesKeepEveryColumnOnTheScreen) {
    const std::string long_name = [] {
        std::string name;
        while (name.size() < 200) name += "LongProgramName";
        return name.substr(0, 200);
    }();
    const std::string sql =
        "INSERT INTO System_Information (IP_address, update_flag, Memory) VALUES "
        "('192.168.1.20', 1, '523'), ('192.168.1.21', 1, '524'), ('192.168.1.22', 1, '200'), "
        "('192.168.1.23', 1, '1000'), ('192.168.1.24', 1, '0');"
        "INSERT INTO Application_Table (IP_Address, Program_Name, Update_Date) VALUES "
        "('192.168.1.20', '" +
        long_name + "', '2026/12/01');";
    add_fixture_sql(env_, sql.c_str());
    const CliResult r = run_cli({"report", "--out", page_.string()}, env_);
    ASSERT_EQ(r.status, 0) << r.err;

    // The page as written, with one more inline script that notes, once the browser has laid
    // it out, every cell whose right edge is past the window's.
    std::string page = read(page_);
    const std::string measure = R"(<script>
(function () {
  var edge = document.documentElement.clientWidth, past = [];
  document.querySelectorAll('table').forEach(function (table, t) {
    Array.prototype.forEach.call(table.rows, function (row) {
      Array.prototype.forEach.call(row.cells, function (cell, c) {
        if (cell.getBoundingClientRect().right > edge) past.push((table.id || t) + ':' + c);
      });
    });
  });
  document.body.setAttribute('data-past-edge', past.join(' '));
})();
</script>
)";
    page.insert(page.rfind("</body>"), measure);
    std::ofstream(page_, std::ios::trunc) << page;

    const std::string dom = chromium("--dump-dom");
    ASSERT_NE(dom.find(long_name + "</td>"), std::string::npos) << "the name is in the top table";
    std::smatch past;
    ASSERT_TRUE(std::regex_search(dom, past, std::regex("data-past-edge=\"([^\"]*)\"")));
    EXPECT_EQ(past[1].str(), "") << "cells past the window's edge (table:column)";

    const std::string memory = dom.substr(dom.find("<svg id=\"chart-memory\""));
    const std::string chart = memory.substr(0, memory.find("</svg>"));
    for (const char* label : {">523 MB<", ">524 MB<", ">200 MB<", ">1000 MB<"})
        EXPECT_EQ(chart.find(label), std::string::npos) << label;
    const std::size_t small = chart.find(">256 MB</text>"), half = chart.find(">512 MB</text>"),
                      one = chart.find(">1 GB</text>"), eight = chart.find(">8 GB</text>");
    ASSERT_NE(small, std::string::npos) << chart;
    ASSERT_NE(half, std::string::npos) << chart;
    ASSERT_NE(one, std::string::npos) << chart;
    EXPECT_LT(small, half);
    EXPECT_LT(half, one);
    EXPECT_LT(one, eight);
    // 523 and 524 MB are one bar of two hosts; 200 MB alone is 256 MB, the probe's 0 unknown.
    EXPECT_NE(chart.substr(small, half - small).find("data-count=\"1\""), std::string::npos);
    EXPECT_NE(chart.find(">(不明)</text>"), std::string::npos) << chart;
    EXPECT_NE(chart.substr(half, one - half).find("data-count=\"2\""), std::string::npos);
}

TEST_F(ReportBrowserTest, ChartsAreDrawnOnTheScreen) {
    const std::filesystem::path shot = folder_ / "report.png";
    chromium("--screenshot=" + shot.string());
    QImage image(QString::fromStdString(shot.string()));
    ASSERT_FALSE(image.isNull()) << "no screenshot";
    long bar_pixels = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) bar_pixels += image.pixelColor(x, y) == kBarColour;
    // Six bars, each the full 360 x 20 of the largest count.
    EXPECT_GT(bar_pixels, 6 * 360 * 20 * 9 / 10);
    EXPECT_LT(bar_pixels, 6 * 360 * 20 * 11 / 10);
}

}  // namespace
}  // namespace sandpiper::testing
