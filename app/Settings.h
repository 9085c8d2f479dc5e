#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/smb/HostTimeout.h"
#include "software/UninstallViews.h"

namespace sandpiper {

// Where a setting in force came from.
enum class SettingSource { Default, Environment };

// One setting as the programs took it: its variable, the text in force (empty for a switch
// left off) and where that text came from.
struct SettingEntry {
    std::string name;
    std::string value;
    SettingSource source = SettingSource::Default;
};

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

    // Every setting in the order read, for the operator to see.
    std::vector<SettingEntry> entries;
    // A line for the operator for each setting given a text it does not take.
    std::vector<std::string> warnings;

    const SettingEntry* entry(std::string_view name) const;
};

// A variable's text, or nothing when it is unset. The programs look in their environment; a
// test looks in a table of its own.
using VariableLookup = std::function<std::optional<std::string>(std::string_view name)>;

Settings read_settings(const VariableLookup& lookup);
// The one place the process environment is read for the settings.
Settings settings_from_environment();
// Each warning of `settings` on standard error, one line each.
void report_setting_warnings(const Settings& settings);

// An operator's switch that one word turns on: true when `value` is that `word`, false when
// it is unset or empty. Any other value is not taken: the switch stays off and `warning`
// says so, ending with `when_off`, what the program does instead.
bool switch_setting(std::string_view name, const std::optional<std::string>& value,
                    std::string_view word, std::string_view when_off, std::string& warning);

}  // namespace sandpiper
