#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <system_error>

#include "base/AsciiText.h"
#include "registry/local/LocalFacts.h"

namespace sandpiper::local {

namespace {

constexpr std::size_t kSmallFile = 4096;
constexpr std::size_t kCpuInfoLimit = 1 << 20;
constexpr std::uint32_t kMaxPlausibleMhz = 1'000'000;

std::optional<std::uint64_t> unsigned_decimal(std::string_view text) {
    text = trim_ascii(text);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::uint32_t plausible_mhz(double mhz) {
    if (!(mhz >= 0.5) || mhz > kMaxPlausibleMhz) return 0;
    return static_cast<std::uint32_t>(std::lround(mhz));
}

// A cpufreq attribute of CPU 0, which the kernel gives in kHz.
std::uint32_t cpufreq_mhz(const std::filesystem::path& root, const char* attribute) {
    const auto text = read_bounded(root / "sys/devices/system/cpu/cpu0/cpufreq" / attribute, 64);
    if (!text) return 0;
    const auto khz = unsigned_decimal(*text);
    return khz ? plausible_mhz(static_cast<double>(*khz) / 1000.0) : 0;
}

// The rated clock that the maker writes into the model name, as in "... CPU @ 2.60GHz".
std::uint32_t rated_mhz(std::string_view model) {
    const std::size_t at = model.rfind('@');
    if (at == std::string_view::npos) return 0;
    std::string_view rest = trim_ascii(model.substr(at + 1));
    double number = 0;
    const auto [end, error] =
        std::from_chars(rest.data(), rest.data() + rest.size(), number, std::chars_format::fixed);
    if (error != std::errc{}) return 0;
    rest = trim_ascii(rest.substr(static_cast<std::size_t>(end - rest.data())));
    const std::string unit = upper_ascii(rest.substr(0, 3));
    if (unit == "GHZ") return plausible_mhz(number * 1000.0);
    if (unit == "MHZ") return plausible_mhz(number);
    return 0;
}

// The value of `key` in the first processor's block of /proc/cpuinfo.
std::optional<std::string_view> cpuinfo_field(std::string_view block, std::string_view key) {
    while (!block.empty()) {
        const std::size_t end = block.find('\n');
        const std::string_view line = block.substr(0, end);
        block = end == std::string_view::npos ? std::string_view{} : block.substr(end + 1);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && trim_ascii(line.substr(0, colon)) == key) {
            return trim_ascii(line.substr(colon + 1));
        }
    }
    return std::nullopt;
}

std::string unquoted(std::string_view value) {
    value = trim_ascii(value);
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
        return std::string(value.substr(1, value.size() - 2));
    }
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
    value = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        out.push_back(value[i]);
    }
    return out;
}

}  // namespace

std::optional<std::string> read_bounded(const std::filesystem::path& path, std::size_t limit) {
    // Only regular files: a folder, a pipe or a device in a fact's place is no fact, and a
    // pipe could keep the read waiting.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data;
    char chunk[8192];
    while (data.size() < limit) {
        const std::size_t want = std::min(sizeof chunk, limit - data.size());
        in.read(chunk, static_cast<std::streamsize>(want));
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        data.append(chunk, static_cast<std::size_t>(got));
    }
    if (in.bad()) return std::nullopt;
    return data;
}

std::string clean_text(std::string_view text) {
    std::string out(trim_ascii(text));
    std::erase(out, '\0');
    return std::string(trim_ascii(out));
}

std::uint32_t nominal_mhz(const std::filesystem::path& root) {
    // The driver's base frequency is the rated clock itself; the maker's "@ x.xxGHz" in the
    // model name says the same where no driver does. The highest cpufreq state comes next,
    // although it may include a boost, and the clock of the moment last, as it may be
    // throttled down.
    if (const std::uint32_t base = cpufreq_mhz(root, "base_frequency")) return base;
    const auto cpuinfo = read_bounded(root / "proc/cpuinfo", kCpuInfoLimit);
    std::string_view first;
    if (cpuinfo) {
        first = *cpuinfo;
        first = first.substr(0, first.find("\n\n"));
    }
    if (const auto model = cpuinfo_field(first, "model name")) {
        if (const std::uint32_t rated = rated_mhz(*model)) return rated;
    }
    if (const std::uint32_t highest = cpufreq_mhz(root, "cpuinfo_max_freq")) return highest;
    if (const auto now = cpuinfo_field(first, "cpu MHz")) {
        double mhz = 0;
        const auto [end, error] =
            std::from_chars(now->data(), now->data() + now->size(), mhz, std::chars_format::fixed);
        if (error == std::errc{} && end == now->data() + now->size()) return plausible_mhz(mhz);
    }
    return 0;
}

std::optional<std::string> first_disk_model(const std::filesystem::path& root) {
    std::vector<std::pair<std::string, std::string>> disks;  // kernel name, model
    std::error_code error;
    std::filesystem::directory_iterator it(root / "sys/block", error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::filesystem::path block = it->path();
        // Loop, RAM and mapper devices have no device behind them; optical drives and card
        // readers are removable.
        if (!std::filesystem::exists(block / "device", error)) continue;
        const auto removable = read_bounded(block / "removable", kSmallFile);
        if (removable && clean_text(*removable) == "1") continue;
        const auto model = read_bounded(block / "device/model", kSmallFile);
        if (!model) continue;
        std::string text = clean_text(*model);
        if (!text.empty()) disks.emplace_back(block.filename().string(), std::move(text));
    }
    if (disks.empty()) return std::nullopt;
    // sda before sdb before sdaa, nvme0n1 before nvme1n1.
    std::sort(disks.begin(), disks.end(), [](const auto& a, const auto& b) {
        if (a.first.size() != b.first.size()) return a.first.size() < b.first.size();
        return a.first < b.first;
    });
    return disks.front().second;
}

std::map<std::string, std::string> os_release(const std::filesystem::path& root) {
    auto text = read_bounded(root / "etc/os-release", 64 * 1024);
    if (!text) text = read_bounded(root / "usr/lib/os-release", 64 * 1024);
    std::map<std::string, std::string> fields;
    if (!text) return fields;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = trim_ascii(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        const std::size_t equals = line.find('=');
        if (line.empty() || line.front() == '#' || equals == std::string_view::npos) continue;
        const std::string_view key = trim_ascii(line.substr(0, equals));
        if (key.empty()) continue;
        fields.emplace(std::string(key), clean_text(unquoted(line.substr(equals + 1))));
    }
    return fields;
}

}  // namespace sandpiper::local
