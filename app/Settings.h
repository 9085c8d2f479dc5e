#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "remote/smb/HostTimeout.h"
#include "software/UninstallViews.h"

namespace sandpiper {

// Where a setting in force came from, from the weakest to the strongest.
enum class SettingSource { Default, SystemFile, UserFile, Environment, Flag };

// One setting as the programs took it: its variable, the text in force (empty for a switch
// left off), where that text came from, and for a file or a flag which one ("PATH:LINE",
// "--database").
struct SettingEntry {
    std::string name;
    std::string value;
    SettingSource source = SettingSource::Default;
    std::string origin;
};

// The variables a settings file may set, each by its name.
inline constexpr std::string_view kSettingNames[] = {
    "SANDPIPER_DATABASE",        "SANDPIPER_CREDENTIALS", "SANDPIPER_HOST_TIMEOUT",
    "SANDPIPER_REMOTE_REGISTRY", "SANDPIPER_NETBIOS",     "SANDPIPER_READ_AHEAD",
    "SANDPIPER_UNINSTALL_VIEWS", "SANDPIPER_NAME_LOOKUPS"};

// The operator's settings, read once as a program starts and handed down as plain values:
// nothing below app/ reads the environment. A default-made value holds the defaults that need
// no home folder; the paths are filled by the reader.
struct Settings {
    // The inventory database: a SQLite file or a PostgreSQL URI.
    std::string database;
    // The smbclient-style authentication file of the operator's account.
    std::string credentials;
    std::chrono::milliseconds host_timeout = smb::kDefaultHostTimeout;
    bool remote_registry_enable = false;
    bool netbios_required = false;
    bool read_ahead = true;
    UninstallViews uninstall_views = UninstallViews::All;
    // Off: a typed host name is not looked up, neither by the resolver nor by broadcast.
    bool name_lookups = true;

    // The settings files looked at, found or not.
    std::string user_file;
    std::string system_file;
    // Every setting in the order read, for the operator to see.
    std::vector<SettingEntry> entries;
    // A line for the operator for each setting given a text it does not take, and for each
    // line of a settings file that sets nothing.
    std::vector<std::string> warnings;

    const SettingEntry* entry(std::string_view name) const;
};

// A variable's text, or nothing when it is unset. The programs look in their environment; a
// test looks in a table of its own.
using VariableLookup = std::function<std::optional<std::string>(std::string_view name)>;

// What one settings file sets: by variable name, the value and its line.
struct SettingsFile {
    std::string path;
    bool found = false;
    std::map<std::string, std::pair<std::string, int>, std::less<>> values;
};

// `text` as a settings file: "key = value" lines, blank lines and lines starting with '#' or
// ';' ignored, a later line of a key winning. A line that is no such pair or names no
// setting goes to `problems` with its line number.
SettingsFile parse_settings_file(std::string path, std::string_view text,
                                 std::vector<std::string>& problems);

struct SettingsInput {
    // The environment, also for HOME and the XDG folders.
    VariableLookup environment;
    // What the command line set: by variable name, the value and the flag that gave it.
    std::map<std::string, std::pair<std::string, std::string>, std::less<>> flags;
    SettingsFile user_file;
    SettingsFile system_file;
};

// Each setting from the strongest place that gives it: a flag, the environment, the user's
// file, the system's file, else its default.
Settings read_settings(const SettingsInput& input);
// From the environment alone.
Settings read_settings(const VariableLookup& lookup);

// The user's file ($XDG_CONFIG_HOME/sandpiper/sandpiper.conf) and the system's
// ($SANDPIPER_SYSTEM_CONFIG, else /etc/sandpiper/sandpiper.conf) as `environment` places them.
std::string user_settings_path(const VariableLookup& environment);
std::string system_settings_path(const VariableLookup& environment);

// The lookup of the process environment: the one place it is read for the settings.
VariableLookup process_environment();
// The programs' settings, read once: `flags` over the process environment over the two files.
Settings load_settings(
    std::map<std::string, std::pair<std::string, std::string>, std::less<>> flags = {});
// Each warning of `settings` on standard error, one line each.
void report_setting_warnings(const Settings& settings);

// An operator's switch that one word turns on: true when `value` is that `word`, false when
// it is unset or empty. Any other value is not taken: the switch stays off and `warning`
// says so, ending with `when_off`, what the program does instead.
bool switch_setting(std::string_view name, const std::optional<std::string>& value,
                    std::string_view word, std::string_view when_off, std::string& warning);

}  // namespace sandpiper
