#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <set>
#include <unordered_map>

#include "base/AsciiText.h"
#include "registry/local/LocalFacts.h"

namespace sandpiper::local {

namespace {

// dpkg's database of a large installation is a few megabytes.
constexpr std::size_t kStatusLimit = std::size_t{256} << 20;
// A registry key name has at most 255 characters; room is left for ":arch".
constexpr std::size_t kMaxNameLength = 200;

struct Stanza {
    std::string name;
    std::string architecture;
    std::string status;
    std::string version;
};

bool lower_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// dpkg's own rule for package names: lower-case letters, digits, "+", "-" and ".", starting
// with a letter or digit. Anything else is no package of ours, and would not make a key name.
bool valid_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameLength || !lower_alnum(name.front())) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return lower_alnum(c) || c == '+' || c == '-' || c == '.'; });
}

bool valid_architecture(std::string_view arch) {
    return arch.size() <= 32 &&
           std::all_of(arch.begin(), arch.end(), [](char c) { return lower_alnum(c) || c == '-'; });
}

// "want ok installed": on the system, whether it is to be kept, held or removed next.
bool installed(std::string_view status) {
    std::vector<std::string_view> words;
    while (!status.empty()) {
        const std::size_t skip = status.find_first_not_of(" \t");
        if (skip == std::string_view::npos) break;
        status.remove_prefix(skip);
        const std::size_t end = status.find_first_of(" \t");
        words.push_back(status.substr(0, end));
        status = end == std::string_view::npos ? std::string_view{} : status.substr(end);
    }
    return words.size() == 3 && words[1] == "ok" && words[2] == "installed";
}

bool field_is(std::string_view line, std::size_t colon, std::string_view field) {
    return colon == field.size() && equals_ignoring_ascii_case(line.substr(0, colon), field);
}

std::vector<Stanza> parse_status(std::string_view text) {
    std::vector<Stanza> stanzas;
    Stanza current;
    auto finish = [&] {
        if (!current.name.empty()) stanzas.push_back(std::move(current));
        current = Stanza{};
    };
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (clean_text(line).empty()) {
            finish();
            continue;
        }
        if (line.front() == ' ' || line.front() == '\t') continue;  // continuation
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string value = clean_text(line.substr(colon + 1));
        if (field_is(line, colon, "package")) {
            current.name = value;
        } else if (field_is(line, colon, "architecture")) {
            current.architecture = value;
        } else if (field_is(line, colon, "status")) {
            current.status = value;
        } else if (field_is(line, colon, "version")) {
            current.version = value;
        }
    }
    finish();
    return stanzas;
}

std::string date_of(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return {};
    std::tm local{};
    const std::time_t when = info.st_mtim.tv_sec;
    if (!::localtime_r(&when, &local)) return {};
    char text[16];
    if (std::strftime(text, sizeof text, "%Y%m%d", &local) != 8) return {};
    return text;
}

}  // namespace

std::vector<Package> installed_packages(const std::filesystem::path& root) {
    const auto text = read_bounded(root / "var/lib/dpkg/status", kStatusLimit);
    if (!text) return {};
    std::vector<Stanza> stanzas = parse_status(*text);
    std::erase_if(stanzas, [](const Stanza& s) {
        return !installed(s.status) || !valid_name(s.name) || !valid_architecture(s.architecture);
    });
    // A package installed for several architectures is named with its architecture, as dpkg
    // names it, so that every instance keeps a key of its own.
    std::unordered_map<std::string, int> instances;
    for (const Stanza& s : stanzas) ++instances[s.name];

    const std::filesystem::path info = root / "var/lib/dpkg/info";
    std::vector<Package> packages;
    std::set<std::string> keys;
    for (const Stanza& s : stanzas) {
        const bool qualified = instances[s.name] > 1 && !s.architecture.empty();
        Package p;
        p.key = qualified ? s.name + ":" + s.architecture : s.name;
        if (!keys.insert(p.key).second) continue;
        p.version = s.version;
        if (!s.architecture.empty())
            p.install_date = date_of(info / (s.name + ":" + s.architecture + ".list"));
        if (p.install_date.empty()) p.install_date = date_of(info / (s.name + ".list"));
        packages.push_back(std::move(p));
    }
    // The registry hands out subkeys sorted by their upper-case names.
    std::sort(packages.begin(), packages.end(), [](const Package& a, const Package& b) {
        return upper_ascii(a.key) < upper_ascii(b.key);
    });
    return packages;
}

}  // namespace sandpiper::local
