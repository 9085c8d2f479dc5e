#include "app/Settings.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>

#include "app/PlatformServices.h"
#include "remote/smb/HostSession.h"
#include "remote/smb/SmbConnector.h"
#include "tests/support/ScopedEnv.h"

namespace sandpiper {
namespace {

using Variables = std::map<std::string, std::string, std::less<>>;

Settings read(const Variables& variables) {
    return read_settings([&variables](std::string_view name) -> std::optional<std::string> {
        const auto it = variables.find(name);
        if (it == variables.end()) return std::nullopt;
        return it->second;
    });
}

// Each setting's value in force and where it came from: the variable when it is set and
// taken, else the default, also when it was set to a text the setting does not take.
TEST(Settings, EachSettingGivesItsValueAndItsSource) {
    const Variables given = {{"HOME", "/home/op"},
                             {"SANDPIPER_DATABASE", "/srv/inv/SystemData.db"},
                             {"SANDPIPER_HOST_TIMEOUT", "2.5"},
                             {"SANDPIPER_REMOTE_REGISTRY", "enable"},
                             {"SANDPIPER_NETBIOS", "yes"},
                             {"SANDPIPER_READ_AHEAD", "off"},
                             {"SANDPIPER_UNINSTALL_VIEWS", "native"}};
    const Settings s = read(given);
    EXPECT_EQ(s.database, "/srv/inv/SystemData.db");
    EXPECT_EQ(s.credentials, "/home/op/.config/sandpiper/credentials");
    EXPECT_EQ(s.host_timeout, std::chrono::milliseconds(2500));
    EXPECT_TRUE(s.remote_registry_enable);
    EXPECT_FALSE(s.netbios_required);
    EXPECT_FALSE(s.read_ahead);
    EXPECT_EQ(s.uninstall_views, UninstallViews::Native);
    EXPECT_TRUE(s.name_lookups);

    using enum SettingSource;
    const std::pair<std::string, SettingEntry> expected[] = {
        {"database", {"SANDPIPER_DATABASE", "/srv/inv/SystemData.db", Environment, ""}},
        {"credentials",
         {"SANDPIPER_CREDENTIALS", "/home/op/.config/sandpiper/credentials", Default, ""}},
        {"timeout", {"SANDPIPER_HOST_TIMEOUT", "2.5", Environment, ""}},
        {"registry", {"SANDPIPER_REMOTE_REGISTRY", "enable", Environment, ""}},
        {"netbios", {"SANDPIPER_NETBIOS", "", Default, ""}},
        {"read-ahead", {"SANDPIPER_READ_AHEAD", "off", Environment, ""}},
        {"views", {"SANDPIPER_UNINSTALL_VIEWS", "native", Environment, ""}},
        {"lookups", {"SANDPIPER_NAME_LOOKUPS", "", Default, ""}},
    };
    ASSERT_EQ(s.entries.size(), std::size(expected));
    for (const auto& [what, e] : expected) {
        const SettingEntry* entry = s.entry(e.name);
        ASSERT_NE(entry, nullptr) << what;
        EXPECT_EQ(entry->value, e.value) << what;
        EXPECT_EQ(entry->source, e.source) << what;
    }
    EXPECT_EQ(s.warnings,
              std::vector<std::string>{"sandpiper: SANDPIPER_NETBIOS=yes is not \"required\"; PCs "
                                       "without NetBIOS are reached on port 445"});

    const Settings defaults = read({{"HOME", "/home/op"}});
    for (const SettingEntry& e : defaults.entries) EXPECT_EQ(e.source, Default) << e.name;
    EXPECT_EQ(defaults.entry("SANDPIPER_HOST_TIMEOUT")->value, "60");
    EXPECT_EQ(defaults.entry("SANDPIPER_READ_AHEAD")->value, "on");
    EXPECT_EQ(defaults.entry("SANDPIPER_UNINSTALL_VIEWS")->value, "all");
    EXPECT_TRUE(defaults.warnings.empty());
}

TEST(Settings, DatabasePathFollowsTheVariables) {
    struct PathCase {
        std::optional<std::string> database, data_home, home;
        std::string expected;
    };
    const PathCase cases[] = {
        {"/srv/inv/SystemData.db", "/xdg", "/home/op", "/srv/inv/SystemData.db"},
        {std::nullopt, "/xdg", "/home/op", "/xdg/sandpiper/SystemData.db"},
        {"", "/xdg", "/home/op", "/xdg/sandpiper/SystemData.db"},
        {std::nullopt, std::nullopt, "/home/op", "/home/op/.local/share/sandpiper/SystemData.db"},
        {std::nullopt, "", "/home/op", "/home/op/.local/share/sandpiper/SystemData.db"},
        {std::nullopt, "relative/xdg", "/home/op", "/home/op/.local/share/sandpiper/SystemData.db"},
    };
    for (const auto& c : cases) {
        Variables v;
        if (c.database) v["SANDPIPER_DATABASE"] = *c.database;
        if (c.data_home) v["XDG_DATA_HOME"] = *c.data_home;
        if (c.home) v["HOME"] = *c.home;
        EXPECT_EQ(read(v).database, c.expected);
    }
}

TEST(Settings, CredentialsPathVariableThenXdgThenHome) {
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    const std::string database_home = entry->pw_dir;
    struct Case {
        std::optional<std::string> credentials, config_home, home;
        std::string expected;
    };
    const Case cases[] = {
        {"/x/creds", "/cfg", "/home/op", "/x/creds"},
        {std::nullopt, "/cfg", "/home/op", "/cfg/sandpiper/credentials"},
        {std::nullopt, std::nullopt, "/home/op", "/home/op/.config/sandpiper/credentials"},
        {std::nullopt, "", "/home/op", "/home/op/.config/sandpiper/credentials"},
        // A relative XDG_CONFIG_HOME is ignored.
        {std::nullopt, "relative/cfg", "/home/op", "/home/op/.config/sandpiper/credentials"},
        // Without HOME the home folder comes from the password database.
        {std::nullopt, std::nullopt, std::nullopt,
         database_home + "/.config/sandpiper/credentials"},
        {std::nullopt, std::nullopt, "", database_home + "/.config/sandpiper/credentials"},
    };
    for (const auto& c : cases) {
        Variables v;
        if (c.credentials) v["SANDPIPER_CREDENTIALS"] = *c.credentials;
        if (c.config_home) v["XDG_CONFIG_HOME"] = *c.config_home;
        if (c.home) v["HOME"] = *c.home;
        EXPECT_EQ(read(v).credentials, c.expected);
    }
}

// A flag wins over the environment, which wins over the user's file, which wins over the
// system's; each value says where it came from.
TEST(Settings, FlagThenEnvironmentThenUserFileThenSystemFileThenDefault) {
    std::vector<std::string> problems;
    const SettingsFile user = parse_settings_file(
        "/u/sandpiper.conf", "# mine\nSANDPIPER_DATABASE = /user.db\n", problems);
    const SettingsFile system = parse_settings_file(
        "/etc/s.conf", "SANDPIPER_DATABASE=/system.db\nSANDPIPER_NAME_LOOKUPS = off\n", problems);
    ASSERT_TRUE(problems.empty());
    struct Case {
        bool flag, environment, user_file, system_file;
        std::string value;
        SettingSource source;
        std::string origin;
    };
    using enum SettingSource;
    const Case cases[] = {
        {true, true, true, true, "/flag.db", Flag, "--database"},
        {false, true, true, true, "/env.db", Environment, ""},
        {false, false, true, true, "/user.db", UserFile, "/u/sandpiper.conf:2"},
        {false, false, false, true, "/system.db", SystemFile, "/etc/s.conf:1"},
        {false, false, false, false, "/home/op/.local/share/sandpiper/SystemData.db", Default, ""},
    };
    for (const Case& c : cases) {
        SettingsInput input;
        Variables v{{"HOME", "/home/op"}};
        if (c.environment) v["SANDPIPER_DATABASE"] = "/env.db";
        input.environment = [&v](std::string_view name) -> std::optional<std::string> {
            const auto it = v.find(name);
            return it == v.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        if (c.flag) input.flags["SANDPIPER_DATABASE"] = {"/flag.db", "--database"};
        if (c.user_file) input.user_file = user;
        if (c.system_file) input.system_file = system;
        const Settings s = read_settings(input);
        EXPECT_EQ(s.database, c.value);
        const SettingEntry* e = s.entry("SANDPIPER_DATABASE");
        EXPECT_EQ(e->source, c.source) << c.value;
        EXPECT_EQ(e->origin, c.origin) << c.value;
        // The system's file still gives what nothing stronger gives.
        EXPECT_EQ(s.name_lookups, !c.system_file) << c.value;
    }
}

// Blank lines, comments and blanks around keys and values are nothing; a line that is no
// pair, or names no setting, is said with its line number and never repeated, since it may
// hold a password; a value a setting does not take is said with the file and line.
TEST(Settings, SettingsFileLinesAndWhatTheySayOfBadOnes) {
    std::vector<std::string> problems;
    const SettingsFile file = parse_settings_file("/c/s.conf",
                                                  "\n"
                                                  "  # a comment\n"
                                                  "; another\n"
                                                  "\tSANDPIPER_HOST_TIMEOUT   =  90 \r\n"
                                                  "postgresql://u:secret@db/inv\n"
                                                  "SANDPIPER_DATABSE = /typo.db\n"
                                                  " = orphan\n"
                                                  "SANDPIPER_NETBIOS = yes\n"
                                                  "SANDPIPER_HOST_TIMEOUT = 30",
                                                  problems);
    EXPECT_EQ(problems, (std::vector<std::string>{
                            "sandpiper: /c/s.conf:5: not a \"key = value\" line",
                            "sandpiper: /c/s.conf:6: SANDPIPER_DATABSE is no setting",
                            "sandpiper: /c/s.conf:7: not a \"key = value\" line",
                        }));
    ASSERT_EQ(file.values.size(), 2u);
    EXPECT_EQ(file.values.at("SANDPIPER_HOST_TIMEOUT"), (std::pair<std::string, int>{"30", 9}));

    SettingsInput input;
    input.environment = [](std::string_view) { return std::nullopt; };
    input.user_file = file;
    const Settings s = read_settings(input);
    EXPECT_EQ(s.host_timeout, std::chrono::seconds(30));
    EXPECT_FALSE(s.netbios_required);
    EXPECT_EQ(s.warnings, std::vector<std::string>{
                              "sandpiper: /c/s.conf:8: SANDPIPER_NETBIOS=yes is not "
                              "\"required\"; PCs without NetBIOS are reached on port 445"});
}

// A text a setting does not take leaves its default and a line for the operator, in the
// order the programs have always said them.
TEST(Settings, TextsNotTakenKeepTheDefaultWithAWarning) {
    const Settings s = read({{"HOME", "/home/op"},
                             {"SANDPIPER_HOST_TIMEOUT", "soon"},
                             {"SANDPIPER_REMOTE_REGISTRY", "on"},
                             {"SANDPIPER_NETBIOS", "Required"},
                             {"SANDPIPER_UNINSTALL_VIEWS", "64bit"}});
    EXPECT_EQ(s.host_timeout, smb::kDefaultHostTimeout);
    EXPECT_FALSE(s.remote_registry_enable);
    EXPECT_FALSE(s.netbios_required);
    EXPECT_EQ(s.uninstall_views, UninstallViews::All);
    EXPECT_EQ(s.entry("SANDPIPER_HOST_TIMEOUT")->value, "60");
    ASSERT_EQ(s.warnings.size(), 4u);
    EXPECT_NE(s.warnings[0].find("sandpiper: SANDPIPER_HOST_TIMEOUT=soon"), std::string::npos)
        << s.warnings[0];
    EXPECT_EQ(s.warnings[1],
              "sandpiper: SANDPIPER_REMOTE_REGISTRY=on is not \"enable\"; a disabled Remote "
              "Registry service is left disabled");
    EXPECT_EQ(s.warnings[2],
              "sandpiper: SANDPIPER_NETBIOS=Required is not \"required\"; PCs without NetBIOS are "
              "reached on port 445");
    EXPECT_EQ(s.warnings[3],
              "SANDPIPER_UNINSTALL_VIEWS=64bit is neither \"native\" nor \"all\"; every "
              "Uninstall tree is listed");
}

// Only the one word turns a switch on; a value that is neither it nor blank is said, not
// taken, and a case that differs is such a value.
TEST(Settings, OnlyItsWordTurnsASwitchOnAndAnyOtherValueIsSaid) {
    struct Case {
        std::optional<std::string> value;
        bool on;
        std::string warning;
    };
    const Case cases[] = {
        {std::nullopt, false, ""},
        {"", false, ""},
        {"required", true, ""},
        {"Required", false,
         "SANDPIPER_TEST_SWITCH=Required is not \"required\"; the switch stays off"},
        {"yes", false, "SANDPIPER_TEST_SWITCH=yes is not \"required\"; the switch stays off"},
    };
    for (const Case& c : cases) {
        std::string warning;
        EXPECT_EQ(switch_setting("SANDPIPER_TEST_SWITCH", c.value, "required",
                                 "the switch stays off", warning),
                  c.on)
            << c.value.value_or("(unset)");
        EXPECT_EQ(warning, c.warning);
    }
}

// The programs read the environment once, through the reader; the options of the layers
// below keep their defaults whatever the environment says, and take the settings only when
// they are handed over.
TEST(Settings, LowerLayersTakeNothingFromTheEnvironment) {
    const test::ScopedEnv read_ahead("SANDPIPER_READ_AHEAD", "off");
    const test::ScopedEnv timeout("SANDPIPER_HOST_TIMEOUT", "90");
    const test::ScopedEnv registry("SANDPIPER_REMOTE_REGISTRY", "enable");
    EXPECT_TRUE(smb::HostSessionOptions{}.read_ahead);
    const smb::SmbConnectorOptions untouched;
    EXPECT_EQ(untouched.host.host_timeout, smb::kDefaultHostTimeout);
    EXPECT_FALSE(untouched.host.service.allow_enable);

    const Settings settings = read_settings(process_environment());
    EXPECT_EQ(settings.entry("SANDPIPER_HOST_TIMEOUT")->source, SettingSource::Environment);
    const smb::SmbConnectorOptions handed = connector_options(settings);
    EXPECT_FALSE(handed.host.read_ahead);
    EXPECT_EQ(handed.host.host_timeout, std::chrono::seconds(90));
    EXPECT_TRUE(handed.host.service.allow_enable);
}

// With lookups off the runs get no resolver, and a run without one looks no name up.
TEST(Settings, NameLookupsOffLeaveTheRunsNoResolver) {
    for (const bool lookups : {true, false}) {
        Settings settings;
        settings.name_lookups = lookups;
        PlatformServices platform(nullptr, settings);
        EXPECT_EQ(static_cast<bool>(platform.services().resolve_host), lookups);
    }
}

}  // namespace
}  // namespace sandpiper
