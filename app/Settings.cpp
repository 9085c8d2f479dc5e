#include "app/Settings.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace sandpiper {

namespace {

// Unset and empty are the same to every setting.
std::optional<std::string> given(const VariableLookup& lookup, std::string_view name) {
    auto value = lookup(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

// HOME, else the password database's entry for the user running the program.
std::string home_folder(const VariableLookup& lookup) {
    if (auto home = given(lookup, "HOME")) return *home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir)
        return found->pw_dir;
    return {};
}

// An XDG base folder, or `fallback` below the home folder when the variable is unset or not
// an absolute path, as the XDG base directory rules ask.
std::string xdg_folder(const VariableLookup& lookup, std::string_view name,
                       std::string_view fallback, const std::string& home) {
    if (auto folder = given(lookup, name); folder && folder->front() == '/') return *folder;
    return home + std::string(fallback);
}

class Reader {
  public:
    Reader(const VariableLookup& lookup, Settings& settings)
        : lookup_(lookup), settings_(settings) {}

    // The variable's text when set, noted as where the setting came from.
    std::optional<std::string> take(std::string_view name) {
        auto value = given(lookup_, name);
        settings_.entries.push_back({std::string(name), value.value_or(""),
                                     value ? SettingSource::Environment : SettingSource::Default});
        return value;
    }
    // A text that was not taken: the setting keeps its default.
    void refuse(std::string_view default_text, std::string line) {
        settings_.entries.back().value = default_text;
        settings_.entries.back().source = SettingSource::Default;
        settings_.warnings.push_back(std::move(line));
    }
    void set_default_text(std::string text) {
        if (settings_.entries.back().source == SettingSource::Default)
            settings_.entries.back().value = std::move(text);
    }

  private:
    const VariableLookup& lookup_;
    Settings& settings_;
};

void read_host_timeout(Reader& reader, Settings& s) {
    const std::string default_text = std::to_string(smb::kDefaultHostTimeout.count() / 1000);
    const auto text = reader.take("SANDPIPER_HOST_TIMEOUT");
    reader.set_default_text(default_text);
    if (!text) return;
    if (const auto parsed = smb::parse_host_timeout(*text)) {
        s.host_timeout = *parsed;
        return;
    }
    reader.refuse(default_text, "sandpiper: SANDPIPER_HOST_TIMEOUT=" + *text +
                                    " is not a number of seconds between 0.001 and 86400; the "
                                    "host deadline stays " +
                                    default_text + " s");
}

bool read_switch(Reader& reader, std::string_view name, std::string_view word,
                 std::string_view when_off) {
    const auto value = reader.take(name);
    std::string warning;
    const bool on = switch_setting(name, value, word, when_off, warning);
    if (!warning.empty()) reader.refuse("", "sandpiper: " + warning);
    return on;
}

void read_uninstall_views(Reader& reader, Settings& s) {
    const auto text = reader.take("SANDPIPER_UNINSTALL_VIEWS");
    reader.set_default_text("all");
    const auto views = Uninstall_Views_Setting(text ? text->c_str() : nullptr);
    if (views) {
        s.uninstall_views = *views;
        return;
    }
    reader.refuse("all", "SANDPIPER_UNINSTALL_VIEWS=" + *text +
                             " is neither \"native\" nor \"all\"; every Uninstall tree is listed");
}

}  // namespace

const SettingEntry* Settings::entry(std::string_view name) const {
    for (const SettingEntry& e : entries)
        if (e.name == name) return &e;
    return nullptr;
}

bool switch_setting(std::string_view name, const std::optional<std::string>& value,
                    std::string_view word, std::string_view when_off, std::string& warning) {
    if (!value || value->empty()) return false;
    if (*value == word) return true;
    warning = std::string(name) + "=" + *value + " is not \"" + std::string(word) + "\"; " +
              std::string(when_off);
    return false;
}

Settings read_settings(const VariableLookup& lookup) {
    Settings s;
    Reader reader(lookup, s);
    const std::string home = home_folder(lookup);

    const auto database = reader.take("SANDPIPER_DATABASE");
    s.database = database.value_or(
        xdg_folder(lookup, "XDG_DATA_HOME", "/.local/share", home.empty() ? "." : home) +
        "/sandpiper/SystemData.db");
    reader.set_default_text(s.database);

    const auto credentials = reader.take("SANDPIPER_CREDENTIALS");
    s.credentials = credentials.value_or(xdg_folder(lookup, "XDG_CONFIG_HOME", "/.config", home) +
                                         "/sandpiper/credentials");
    reader.set_default_text(s.credentials);

    // In the order the programs have always said what they did not take.
    read_host_timeout(reader, s);
    s.remote_registry_enable = read_switch(reader, "SANDPIPER_REMOTE_REGISTRY", "enable",
                                           "a disabled Remote Registry service is left disabled");
    s.netbios_required = read_switch(reader, "SANDPIPER_NETBIOS", "required",
                                     "PCs without NetBIOS are reached on port 445");

    // Anything but "off" leaves the read-ahead on, as it always has.
    const auto read_ahead = reader.take("SANDPIPER_READ_AHEAD");
    s.read_ahead = read_ahead != "off";
    reader.set_default_text("on");

    read_uninstall_views(reader, s);
    return s;
}

Settings settings_from_environment() {
    return read_settings([](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    });
}

void report_setting_warnings(const Settings& settings) {
    for (const std::string& line : settings.warnings) std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

}  // namespace sandpiper
