#include "app/cli/Report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "app/cli/TextFormats.h"
#include "software/ProductIdTable.h"

namespace sandpiper::cli {

namespace {

constexpr std::size_t kTopPrograms = 30;
constexpr std::size_t kChartBars = 12;
constexpr std::string_view kUnknown = "(不明)";

using Count = std::pair<std::string, std::size_t>;

// A value a report can show: a missing or blank one stands as "unknown".
std::string shown(const Text& text) {
    if (!text) return std::string(kUnknown);
    const std::size_t first = text->find_first_not_of(' ');
    return first == std::string::npos ? std::string(kUnknown) : *text;
}

// Largest first; equal counts in the order of their names, so the page is the same for the
// same database.
std::vector<Count> ranked(const std::map<std::string, std::size_t>& counts) {
    std::vector<Count> out(counts.begin(), counts.end());
    std::stable_sort(out.begin(), out.end(),
                     [](const Count& a, const Count& b) { return a.second > b.second; });
    return out;
}

// The memory of a host as the size an operator would name: the MB text of the probe,
// rounded to the nearest of 256 MB, 512 MB and the whole GB (Windows reports a little less
// than the modules hold, and each machine a different little). The probe's 0 is a memory it
// could not read.
std::string memory_size(const Text& memory) {
    const std::string text = shown(memory);
    if (text == kUnknown || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 9) {
        return std::string(kUnknown);
    }
    const double megabytes = std::stod(text);
    if (megabytes == 0) return std::string(kUnknown);
    if (megabytes < 384) return "256 MB";
    if (megabytes < 768) return "512 MB";
    return std::to_string(static_cast<long>(std::lround(megabytes / 1024))) + " GB";
}

// Sorts the memory sizes by size, not by their texts, with the unknown ones last.
double size_key(const std::string& label) {
    if (label == kUnknown) return 1e18;
    const double value = std::stod(label);
    return label.ends_with("GB") ? value * 1024 : value;
}

void bar_chart(std::string& out, std::string_view id, std::string_view title,
               std::vector<Count> bars) {
    if (bars.size() > kChartBars) {
        std::size_t rest = 0;
        for (std::size_t i = kChartBars - 1; i < bars.size(); ++i) rest += bars[i].second;
        bars.resize(kChartBars - 1);
        bars.emplace_back("その他", rest);
    }
    std::size_t most = 1;
    for (const Count& bar : bars) most = std::max(most, bar.second);
    constexpr int kLabelWidth = 300, kChartBarWidth = 360, kRowHeight = 26, kWidth = 720;
    const int height = std::max(1, static_cast<int>(bars.size())) * kRowHeight + 8;
    out += "<figure class=\"chart\"><figcaption>" + html_escape(title) + "</figcaption>\n";
    char head[200];
    std::snprintf(head, sizeof head,
                  "<svg id=\"%.*s\" width=\"%d\" "
                  "height=\"%d\" viewBox=\"0 0 %d %d\" role=\"img\">\n",
                  static_cast<int>(id.size()), id.data(), kWidth, height, kWidth, height);
    out += head;
    if (bars.empty()) out += "<text x=\"4\" y=\"20\">データがありません</text>\n";
    int y = 4;
    for (const Count& bar : bars) {
        const int width = std::max(
            2, static_cast<int>(std::lround(kChartBarWidth * static_cast<double>(bar.second) /
                                            static_cast<double>(most))));
        char row[400];
        std::snprintf(row, sizeof row,
                      "<rect class=\"bar\" x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" "
                      "data-count=\"%zu\"/>"
                      "<text class=\"count\" x=\"%d\" y=\"%d\">%zu</text>",
                      kLabelWidth, y, width, kRowHeight - 6, bar.second, kLabelWidth + width + 6,
                      y + kRowHeight - 11, bar.second);
        std::string label = bar.first;
        out += "<text class=\"label\" x=\"" + std::to_string(kLabelWidth - 8) + "\" y=\"" +
               std::to_string(y + kRowHeight - 11) + "\"><title>" + html_escape(label) +
               "</title>" + html_escape(label) + "</text>";
        out += row;
        out += "\n";
        y += kRowHeight;
    }
    out += "</svg></figure>\n";
}

// The product of the product table whose name the program name contains, as the ID lookup
// matches them; empty when none does.
std::string_view table_product(std::string_view program_name) {
    for (const ProductIdGroup& group : Product_Id_Table()) {
        for (const std::string_view name : group.names)
            if (program_name.find(name) != std::string_view::npos) return name;
    }
    return {};
}

// A dotted address with each part padded to three digits, so that the host table sorts
// 192.168.1.9 before 192.168.1.10.
std::string address_key(const std::string& address) {
    std::string out, part;
    for (const char c : address + ".") {
        if (c != '.') {
            part += c;
            continue;
        }
        if (part.size() < 3) part.insert(0, 3 - part.size(), '0');
        out += part + ".";
        part.clear();
    }
    return out;
}

std::string host_label(const HostRecord& host) {
    return host.target.empty() ? shown(host.fact(HostFact::IP_address)) : host.target;
}

const char* state_of(const HostRecord& host) {
    if (!host.surveyed) return "不明";
    return *host.surveyed ? "調査済み" : "未調査";
}

constexpr std::string_view kStyle = R"(
body { font-family: "IPAPGothic", "Noto Sans CJK JP", sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.5em; } h2 { font-size: 1.2em; margin-top: 1.8em; border-bottom: 2px solid #000080; }
.states { display: flex; gap: 1em; }
.state { border: 1px solid #888; padding: .6em 1.2em; background: #f0f0f0; }
.state b { display: block; font-size: 1.8em; }
figure.chart { margin: 1em 0; } figcaption { font-weight: bold; margin-bottom: .3em; }
svg rect.bar { fill: #1f6fb5; } svg text { font-size: 13px; }
svg text.label { text-anchor: end; } svg text.count { fill: #333; }
table { border-collapse: collapse; margin: .5em 0; }
th, td { border: 1px solid #aaa; padding: .2em .5em; text-align: left; vertical-align: top; }
td { overflow-wrap: break-word; }
#top-programs td:nth-child(2) { overflow-wrap: anywhere; }
#top-programs th, td.number { white-space: nowrap; }
th { background: #c0c0c0; }
#hosts th { cursor: pointer; user-select: none; }
#hosts th[aria-sort="ascending"]::after { content: " \25B2"; }
#hosts th[aria-sort="descending"]::after { content: " \25BC"; }
td.number { text-align: right; }
#hosts td:first-child { white-space: nowrap; }
#filter { font-size: 1em; padding: .2em; width: 20em; }
)";

// Sorts the host table by a click on a column title (a second click reverses it) and hides
// the rows that do not contain the filter text. "#sort=N&order=desc&filter=TEXT" in the
// address opens the page sorted and filtered that way, so that a link can be shared.
constexpr std::string_view kScript = R"(
(function () {
  var table = document.getElementById('hosts');
  var body = table.tBodies[0];
  var heads = table.tHead.rows[0].cells;
  var filter = document.getElementById('filter');
  var shownCount = document.getElementById('shown');
  var sorted = -1, descending = false;
  function key(row, column) {
    var cell = row.cells[column];
    var text = cell.getAttribute('data-value');
    if (text === null) text = cell.textContent;
    if (heads[column].getAttribute('data-type') === 'number') {
      var n = parseFloat(text);
      return isNaN(n) ? -Infinity : n;
    }
    return text.toLowerCase();
  }
  function sortBy(column, down) {
    var rows = Array.prototype.slice.call(body.rows);
    rows.sort(function (a, b) {
      var x = key(a, column), y = key(b, column);
      var order = x < y ? -1 : x > y ? 1 : 0;
      if (order === 0) order = a.getAttribute('data-order') - b.getAttribute('data-order');
      else if (down) order = -order;
      return order;
    });
    rows.forEach(function (row) { body.appendChild(row); });
    for (var i = 0; i < heads.length; i++) heads[i].removeAttribute('aria-sort');
    heads[column].setAttribute('aria-sort', down ? 'descending' : 'ascending');
    sorted = column; descending = down;
  }
  function applyFilter() {
    var words = filter.value.toLowerCase();
    var count = 0;
    Array.prototype.forEach.call(body.rows, function (row) {
      var match = row.textContent.toLowerCase().indexOf(words) >= 0;
      row.hidden = !match;
      if (match) count++;
    });
    shownCount.textContent = count + ' / ' + body.rows.length;
  }
  Array.prototype.forEach.call(heads, function (head, column) {
    head.addEventListener('click', function () {
      sortBy(column, sorted === column ? !descending : false);
    });
  });
  filter.addEventListener('input', applyFilter);
  var wanted = {};
  location.hash.replace(/^#/, '').split('&').forEach(function (part) {
    var eq = part.indexOf('=');
    if (eq > 0) wanted[part.slice(0, eq)] = decodeURIComponent(part.slice(eq + 1));
  });
  if (wanted.filter !== undefined) filter.value = wanted.filter;
  var column = parseInt(wanted.sort, 10);
  if (column >= 0 && column < heads.length) sortBy(column, wanted.order === 'desc');
  applyFilter();
})();
)";

}  // namespace

std::string render_report(const Inventory& inventory, std::string_view generated) {
    std::map<std::string, std::size_t> systems, memories, disks, installs;
    std::set<std::pair<std::string, std::string>> counted;  // (program, host) pairs
    struct ProductHost {
        std::string host, host_name, product_id;
    };
    std::map<std::string, std::vector<ProductHost>> products;
    std::size_t surveyed = 0, pending = 0, unknown = 0;
    for (const HostRecord& host : inventory.hosts) {
        if (host.surveyed && *host.surveyed) {
            ++surveyed;
            ++systems[shown(host.fact(HostFact::operating_system))];
            ++memories[memory_size(host.fact(HostFact::Memory))];
            ++disks[shown(host.fact(HostFact::hard_disk_model))];
        } else if (host.surveyed) {
            ++pending;
        } else {
            ++unknown;
        }
        for (const ProgramRecord& program : host.programs) {
            const std::string name = shown(program.name);
            if (counted.emplace(name, host.target).second) ++installs[name];
            const std::string_view product = table_product(program.name.value_or(""));
            if (!product.empty()) {
                products[std::string(product)].push_back({host_label(host),
                                                          shown(host.fact(HostFact::Host_Name)),
                                                          shown(program.product_id)});
            }
        }
    }

    std::vector<Count> memory_bars(memories.begin(), memories.end());
    std::sort(memory_bars.begin(), memory_bars.end(),
              [](const Count& a, const Count& b) { return size_key(a.first) < size_key(b.first); });

    std::string out =
        "<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "style-src 'unsafe-inline'; script-src 'unsafe-inline'\">\n"
        "<title>Sandpiper インベントリ</title>\n<style>";
    out += kStyle;
    out += "</style>\n</head>\n<body>\n<h1>Sandpiper インベントリ</h1>\n<p>作成日 " +
           html_escape(generated) + "</p>\n";

    out += "<h2>ホストの状態</h2>\n<div class=\"states\" id=\"states\">";
    const auto state_box = [&out](const char* id, const char* label, std::size_t n) {
        out += "<div class=\"state\" id=\"" + std::string(id) + "\">" + label + "<b>" +
               std::to_string(n) + "</b></div>";
    };
    state_box("state-total", "合計", inventory.hosts.size());
    state_box("state-surveyed", "調査済み", surveyed);
    state_box("state-pending", "未調査", pending);
    if (unknown > 0) state_box("state-unknown", "フラグなし", unknown);
    out += "</div>\n";

    // Rows whose facts now come from another PC than before: worth the operator's look first.
    std::string moved;
    for (const HostRecord& host : inventory.hosts) {
        if (!host.moved) continue;
        moved += "<tr><td>" + html_escape(host_label(host)) + "</td><td>" +
                 html_escape(host.fact(HostFact::Host_Name).value_or("")) + "</td><td>" +
                 html_escape(*host.moved) + "</td></tr>\n";
    }
    if (!moved.empty()) {
        out +=
            "<h2>別のパソコンが応答したアドレス</h2>\n<table id=\"moved\">\n"
            "<thead><tr><th>IPアドレス</th><th>Host_Name</th><th>記録</th></tr></thead>"
            "<tbody>\n" +
            moved + "</tbody></table>\n";
    }

    out += "<h2>調査済みホストの内訳</h2>\n";
    bar_chart(out, "chart-os", "OSの種類", ranked(systems));
    bar_chart(out, "chart-memory", "メモリ", memory_bars);
    bar_chart(out, "chart-disk", "Hard Disk モデル", ranked(disks));

    out +=
        "<h2>よく入っているプログラム（上位30）</h2>\n<table id=\"top-programs\">\n"
        "<thead><tr><th>順位</th><th>Program Name</th><th>ホスト数</th></tr></thead><tbody>\n";
    std::vector<Count> top = ranked(installs);
    if (top.size() > kTopPrograms) top.resize(kTopPrograms);
    for (std::size_t i = 0; i < top.size(); ++i) {
        out += "<tr><td class=\"number\">" + std::to_string(i + 1) + "</td><td>" +
               html_escape(top[i].first) + "</td><td class=\"number\">" +
               std::to_string(top[i].second) + "</td></tr>\n";
    }
    out += "</tbody></table>\n";

    out += "<h2>製品ごとのホストとID</h2>\n";
    if (products.empty()) out += "<p>製品表の製品は見つかりませんでした。</p>\n";
    for (const auto& [product, hosts] : products) {
        out += "<h3>" + html_escape(product) +
               "</h3>\n<table class=\"product\">\n"
               "<thead><tr><th>IPアドレス</th><th>Host_Name</th><th>Product ID</th></tr></thead>"
               "<tbody>\n";
        for (const ProductHost& host : hosts) {
            out += "<tr><td>" + html_escape(host.host) + "</td><td>" + html_escape(host.host_name) +
                   "</td><td>" + html_escape(host.product_id) + "</td></tr>\n";
        }
        out += "</tbody></table>\n";
    }

    out +=
        "<h2>ホスト一覧</h2>\n<p><label>絞り込み <input id=\"filter\" type=\"search\"></label> "
        "<span id=\"shown\">" +
        std::to_string(inventory.hosts.size()) + " / " + std::to_string(inventory.hosts.size()) +
        "</span></p>\n<table id=\"hosts\">\n<thead><tr>"
        "<th>IPアドレス</th><th>Host_Name</th><th>状態</th><th>メーカー</th><th>モデル</th>"
        "<th data-type=\"number\">CPU (MHz)</th><th data-type=\"number\">メモリ (MB)</th>"
        "<th>Hard Disk モデル</th><th>OSの種類</th><th>パソコン利用者</th><th>更新日</th>"
        "<th data-type=\"number\">プログラム数</th></tr></thead>\n<tbody>\n";
    std::size_t order = 0;
    for (const HostRecord& host : inventory.hosts) {
        const auto cell = [](const Text& text) {
            return "<td>" + html_escape(text.value_or("")) + "</td>";
        };
        const auto number = [](const Text& text) {
            return "<td class=\"number\">" + html_escape(text.value_or("")) + "</td>";
        };
        out += "<tr data-order=\"" + std::to_string(order++) + "\"><td data-value=\"" +
               html_escape(address_key(host_label(host))) + "\">" + html_escape(host_label(host)) +
               "</td>" + cell(host.fact(HostFact::Host_Name)) + "<td>" + state_of(host) + "</td>" +
               cell(host.fact(HostFact::maker)) + cell(host.fact(HostFact::model)) +
               number(host.fact(HostFact::central_processing_unit)) +
               number(host.fact(HostFact::Memory)) + cell(host.fact(HostFact::hard_disk_model)) +
               cell(host.fact(HostFact::operating_system)) +
               cell(host.fact(HostFact::current_user)) + cell(host.fact(HostFact::Update_date)) +
               "<td class=\"number\">" + std::to_string(host.programs.size()) + "</td></tr>\n";
    }
    out += "</tbody></table>\n<script>";
    out += kScript;
    out += "</script>\n</body>\n</html>\n";
    return out;
}

}  // namespace sandpiper::cli
