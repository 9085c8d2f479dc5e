#include "app/Settings.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace sandpiper {

namespace {

// Unset and empty are the same to every setting.
std::optional<std::string> given(const VariableLookup& lookup, std::string_view name) {
    auto value = lookup ? lookup(name) : std::nullopt;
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

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

class Reader {
  public:
    Reader(const SettingsInput& input, Settings& settings) : input_(input), settings_(settings) {}

    // The text of the strongest place that gives the setting, noted as where it came from.
    std::optional<std::string> take(std::string_view name) {
        SettingEntry entry{std::string(name), "", SettingSource::Default, ""};
        std::optional<std::string> value;
        if (const auto flag = input_.flags.find(name);
            flag != input_.flags.end() && !flag->second.first.empty()) {
            value = flag->second.first;
            entry.source = SettingSource::Flag;
            entry.origin = flag->second.second;
        } else if ((value = given(input_.environment, name))) {
            entry.source = SettingSource::Environment;
        } else {
            for (const auto& [file, source] :
                 {std::pair{&input_.user_file, SettingSource::UserFile},
                  std::pair{&input_.system_file, SettingSource::SystemFile}}) {
                const auto found = file->values.find(name);
                if (found == file->values.end() || found->second.first.empty()) continue;
                value = found->second.first;
                entry.source = source;
                entry.origin = file->path + ":" + std::to_string(found->second.second);
                break;
            }
        }
        entry.value = value.value_or("");
        settings_.entries.push_back(std::move(entry));
        return value;
    }
    // A text that was not taken: the setting keeps its default, and the operator is told
    // where the text was. `body` names the variable and the text; from the environment, a
    // line of the older form `environment_line` keeps the words the programs have always used.
    void refuse(std::string_view default_text, const std::string& body,
                const std::optional<std::string>& environment_line = std::nullopt) {
        SettingEntry& e = settings_.entries.back();
        std::string line = environment_line.value_or("sandpiper: " + body);
        if (e.source != SettingSource::Environment)
            line = "sandpiper: " + (e.origin.empty() ? std::string() : e.origin + ": ") + body;
        e.value = default_text;
        e.source = SettingSource::Default;
        e.origin.clear();
        settings_.warnings.push_back(std::move(line));
    }
    void set_default_text(std::string text) {
        if (settings_.entries.back().source == SettingSource::Default)
            settings_.entries.back().value = std::move(text);
    }

  private:
    const SettingsInput& input_;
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
    reader.refuse(default_text, "SANDPIPER_HOST_TIMEOUT=" + *text +
                                    " is not a number of seconds between 0.001 and 86400; the "
                                    "host deadline stays " +
                                    default_text + " s");
}

bool read_switch(Reader& reader, std::string_view name, std::string_view word,
                 std::string_view when_off) {
    const auto value = reader.take(name);
    std::string warning;
    const bool on = switch_setting(name, value, word, when_off, warning);
    if (!warning.empty()) reader.refuse("", warning);
    return on;
}

void read_logon(Reader& reader, Settings& s) {
    const auto text = reader.take("SANDPIPER_LOGON");
    reader.set_default_text("auto");
    if (!text) return;
    if (const auto mode = smb::parse_logon_mode(*text)) {
        s.logon = *mode;
        return;
    }
    const std::string body =
        "SANDPIPER_LOGON=" + *text + " is not auto, kerberos or ntlm; using auto";
    reader.refuse("auto", body);
}

void read_uninstall_views(Reader& reader, Settings& s) {
    const auto text = reader.take("SANDPIPER_UNINSTALL_VIEWS");
    reader.set_default_text("all");
    const auto views = Uninstall_Views_Setting(text ? text->c_str() : nullptr);
    if (views) {
        s.uninstall_views = *views;
        return;
    }
    const std::string body = "SANDPIPER_UNINSTALL_VIEWS=" + *text +
                             " is neither \"native\" nor \"all\"; every Uninstall tree is listed";
    reader.refuse("all", body, body);
}

SettingsFile read_settings_file(std::string path, std::vector<std::string>& problems) {
    // A file that is not there is no file; one that is there but cannot be read is said.
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found)
        return SettingsFile{std::move(path), false, {}};
    std::ifstream in;
    std::string why;
    if (error) {
        why = error.message();
    } else if (!std::filesystem::is_regular_file(status)) {
        why = "not a regular file";
    } else if (in.open(path, std::ios::binary); !in) {
        why = std::strerror(errno);
    }
    if (!why.empty()) {
        problems.push_back("sandpiper: cannot read " + path + ": " + why);
        return SettingsFile{std::move(path), false, {}};
    }
    std::ostringstream text;
    text << in.rdbuf();
    SettingsFile file = parse_settings_file(std::move(path), text.str(), problems);
    file.found = true;
    return file;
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

SettingsFile parse_settings_file(std::string path, std::string_view text,
                                 std::vector<std::string>& problems) {
    SettingsFile file{std::move(path), true, {}};
    int number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        const std::string where = "sandpiper: " + file.path + ":" + std::to_string(number) + ": ";
        const std::size_t equals = line.find('=');
        const std::string_view key = trimmed(line.substr(0, std::min(equals, line.size())));
        // The line itself is not repeated: it may hold a database password.
        if (equals == std::string_view::npos || key.empty()) {
            problems.push_back(where + "not a \"key = value\" line");
            continue;
        }
        if (std::ranges::find(kSettingNames, key) == std::end(kSettingNames)) {
            const bool word = std::ranges::all_of(key, [](char c) {
                return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '_';
            });
            problems.push_back(where + (word ? std::string(key) + " is no setting"
                                             : std::string("not a \"key = value\" line")));
            continue;
        }
        file.values[std::string(key)] = {std::string(trimmed(line.substr(equals + 1))), number};
    }
    return file;
}

Settings read_settings(const SettingsInput& input) {
    Settings s;
    s.user_file = input.user_file.path;
    s.system_file = input.system_file.path;
    Reader reader(input, s);
    const VariableLookup& lookup = input.environment;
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
    s.name_lookups =
        !read_switch(reader, "SANDPIPER_NAME_LOOKUPS", "off", "host names are looked up");
    read_logon(reader, s);
    s.client_keytab = given(lookup, "KRB5_CLIENT_KTNAME").value_or("");
    return s;
}

Settings read_settings(const VariableLookup& lookup) {
    SettingsInput input;
    input.environment = lookup;
    return read_settings(input);
}

std::string user_settings_path(const VariableLookup& environment) {
    return xdg_folder(environment, "XDG_CONFIG_HOME", "/.config", home_folder(environment)) +
           "/sandpiper/sandpiper.conf";
}

std::string system_settings_path(const VariableLookup& environment) {
    return given(environment, "SANDPIPER_SYSTEM_CONFIG").value_or("/etc/sandpiper/sandpiper.conf");
}

VariableLookup process_environment() {
    return [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
}

Settings load_settings(
    std::map<std::string, std::pair<std::string, std::string>, std::less<>> flags) {
    SettingsInput input;
    input.environment = process_environment();
    input.flags = std::move(flags);
    std::vector<std::string> problems;
    input.user_file = read_settings_file(user_settings_path(input.environment), problems);
    input.system_file = read_settings_file(system_settings_path(input.environment), problems);
    Settings settings = read_settings(input);
    settings.warnings.insert(settings.warnings.begin(), problems.begin(), problems.end());
    return settings;
}

void report_setting_warnings(const Settings& settings) {
    for (const std::string& line : settings.warnings) std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

}  // namespace sandpiper
