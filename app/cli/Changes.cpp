#include "app/cli/Changes.h"

#include <map>
#include <set>
#include <vector>

#include "app/Summary.h"

namespace sandpiper::cli {

namespace {

// A host's programs by name, each with the versions it was listed with.
using Programs = std::map<std::string, std::set<std::string>>;

// A name, version or fact as the list shows it: a missing one empty, and on a terminal with
// its control characters written out.
std::string shown(const Text& text, bool terminal) {
    return terminal ? escape_controls(text.value_or("")) : text.value_or("");
}

Programs programs_of(const HostRecord& host, bool terminal) {
    Programs out;
    for (const ProgramRecord& program : host.programs)
        out[shown(program.name, terminal)].insert(shown(program.version, terminal));
    return out;
}

std::string versions(const std::set<std::string>& set) {
    std::string out;
    for (const std::string& v : set) out += (out.empty() ? "" : ", ") + v;
    return out;
}

std::string with_version(const std::string& name, const std::set<std::string>& set) {
    const std::string v = versions(set);
    return v.empty() ? name : name + " " + v;
}

bool has_facts(const HostRecord& host) {
    for (const HostColumn& column : host_columns())
        if (column.fact != HostFact::IP_address && host.fact(column.fact)) return true;
    return false;
}

std::vector<std::string> host_changes(const HostRecord* before, const HostRecord* after,
                                      bool terminal) {
    std::vector<std::string> lines;
    const Programs old_programs = before ? programs_of(*before, terminal) : Programs{};
    const Programs new_programs = after ? programs_of(*after, terminal) : Programs{};
    for (const auto& [name, set] : new_programs) {
        const auto was = old_programs.find(name);
        if (was == old_programs.end()) {
            lines.push_back("  + " + with_version(name, set));
        } else if (was->second != set) {
            lines.push_back("  ~ " + name + " " + versions(was->second) + " -> " + versions(set));
        }
    }
    for (const auto& [name, set] : old_programs)
        if (!new_programs.contains(name)) lines.push_back("  - " + with_version(name, set));
    if (before && after && has_facts(*before) && has_facts(*after)) {
        for (const FactSpec& fact : kFacts) {
            if (fact.change_label.empty()) continue;
            const Text& a = before->fact(fact.fact);
            const Text& b = after->fact(fact.fact);
            if (a == b) continue;
            lines.push_back("  " + std::string(fact.change_label) + ": " + shown(a, terminal) +
                            " -> " + shown(b, terminal));
        }
    }
    return lines;
}

// A date as its digits, so that "2026/10/03" and "2026-10-03" compare in calendar order.
std::string date_digits(const std::string& date) {
    std::string out;
    for (const char c : date)
        if (c >= '0' && c <= '9') out += c;
    return out;
}

// A host that `cycle` did not survey: none of its programs in the cycle and, in the current
// cycle, its row still pending; in a kept one, its facts never updated or last updated
// before the cycle began. What the cycle holds of it is what an earlier one found.
bool missed(const HostRecord* host, const Inventory& cycle) {
    if (host == nullptr || !host->programs.empty()) return false;
    if (!cycle.kept) return host->surveyed.has_value() && !*host->surveyed;
    if (!host->fact(HostFact::Update_date)) return true;
    return cycle.began &&
           date_digits(*host->fact(HostFact::Update_date)) <= date_digits(*cycle.began);
}

}  // namespace

std::string render_changes(const Inventory& from, const Inventory& to, std::string_view from_name,
                           std::string_view to_name, bool terminal) {
    std::string out =
        "changes from " + std::string(from_name) + " to " + std::string(to_name) + "\n";
    std::map<std::string, const HostRecord*> earlier;
    for (const HostRecord& host : from.hosts) earlier.emplace(host.target, &host);
    std::set<std::string> seen;
    const auto show = [&out](const std::string& target, const std::vector<std::string>& lines) {
        if (lines.empty()) return;
        out += target + "\n";
        for (const std::string& line : lines) out += line + "\n";
    };
    // A host one of the cycles missed has nothing installed or removed to show: only that
    // it was not surveyed there, when its programs or facts would otherwise differ.
    const auto compare = [&](const HostRecord* before, const HostRecord* after) {
        std::vector<std::string> lines = host_changes(before, after, terminal);
        const bool missed_before = missed(before, from);
        const bool missed_after = missed(after, to);
        if (lines.empty() || (!missed_before && !missed_after)) return lines;
        lines.clear();
        if (missed_before) lines.push_back("  not surveyed in " + std::string(from_name));
        if (missed_after) lines.push_back("  not surveyed in " + std::string(to_name));
        return lines;
    };
    for (const HostRecord& host : to.hosts) {
        if (!seen.insert(host.target).second) continue;
        const auto was = earlier.find(host.target);
        show(host.target, compare(was == earlier.end() ? nullptr : was->second, &host));
    }
    for (const HostRecord& host : from.hosts) {
        if (seen.insert(host.target).second) show(host.target, compare(&host, nullptr));
    }
    return out;
}

}  // namespace sandpiper::cli
