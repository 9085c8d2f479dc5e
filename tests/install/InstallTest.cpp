#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

class InstallTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        prefix_ = std::filesystem::temp_directory_path() /
                  ("sandpiper-install-" + std::to_string(::getpid()));
        std::filesystem::remove_all(prefix_);
        const std::string command = "cmake --install " + std::string(SANDPIPER_BUILD_DIR) +
                                    " --prefix " + prefix_.string() + " > /dev/null";
        installed_ = std::system(command.c_str()) == 0;
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(prefix_); }

    void SetUp() override { ASSERT_TRUE(installed_) << "cmake --install failed"; }

    // Standard output of a shell command; its exit status in `status`.
    static std::string shell(const std::string& command, int* status = nullptr) {
        std::string out;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) return out;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        const int result = ::pclose(pipe);
        if (status != nullptr) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
        return out;
    }

    static std::string installed(const std::string& path) { return (prefix_ / path).string(); }

    // What bash completion offers after the words typed so far, the last one unfinished.
    static std::string complete(const std::string& words) {
        return shell("bash -c 'source " +
                     installed("share/bash-completion/completions/sandpiper-cli") +
                     "; COMP_WORDS=(" + words +
                     "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                     "_sandpiper_cli; "
                     "echo \"${COMPREPLY[*]}\"'");
    }

    static inline std::filesystem::path prefix_;
    static inline bool installed_ = false;
};

TEST_F(InstallTest, EveryFileLandsUnderThePrefix) {
    std::vector<std::string> files = {
        "bin/sandpiper-cli",
        "share/man/man1/sandpiper.1.gz",
        "share/man/man1/sandpiper-cli.1.gz",
        "share/bash-completion/completions/sandpiper-cli",
        "share/applications/sandpiper.desktop",
        "share/icons/hicolor/scalable/apps/sandpiper.svg",
        "share/icons/hicolor/48x48/apps/sandpiper.png",
        "share/icons/hicolor/256x256/apps/sandpiper.png",
        "share/doc/sandpiper/copyright",
        "lib/systemd/system/sandpiper-batch.service",
        "lib/systemd/system/sandpiper-batch.timer",
    };
    const bool window =
        std::filesystem::exists(std::string(SANDPIPER_BUILD_DIR) + "/app/sandpiper");
    if (window) files.push_back("bin/sandpiper");
    for (const std::string& file : files)
        EXPECT_TRUE(std::filesystem::exists(prefix_ / file)) << file;
    int status = -1;
    EXPECT_EQ(shell(installed("bin/sandpiper-cli") + " --version", &status),
              shell(std::string(SANDPIPER_CLI_PATH) + " --version"));
    EXPECT_EQ(status, 0);
    if (window) {
        // Answered without a display: no toolkit is started for them.
        EXPECT_TRUE(
            shell("env -u DISPLAY -u WAYLAND_DISPLAY " + installed("bin/sandpiper") + " --help",
                  &status)
                .starts_with("usage: sandpiper "));
        EXPECT_EQ(status, 0);
    }
    const std::string desktop = shell("cat " + installed("share/applications/sandpiper.desktop"));
    EXPECT_NE(desktop.find("\nExec=sandpiper\n"), std::string::npos);
    EXPECT_NE(desktop.find("\nIcon=sandpiper\n"), std::string::npos);
}

// The manual pages come from the tables that print --help: every option that a command's
// help names is in the page, and man renders it without a warning.
TEST_F(InstallTest, ManualPageNamesEveryOptionOfEveryHelp) {
    int status = -1;
    const std::string page = shell("MANWIDTH=200 man --warnings -l " +
                                       installed("share/man/man1/sandpiper-cli.1.gz") + " 2>&1",
                                   &status);
    ASSERT_EQ(status, 0) << page;
    EXPECT_EQ(page.find("warning"), std::string::npos) << page;
    for (const char* section : {"SYNOPSIS", "COMMANDS", "OPTIONS", "ENVIRONMENT", "FILES",
                                "EXIT STATUS", "SANDPIPER_DATABASE", "SANDPIPER_CREDENTIALS"})
        EXPECT_NE(page.find(section), std::string::npos) << section;

    const std::string help = shell(std::string(SANDPIPER_CLI_PATH) + " --help");
    std::vector<std::string> commands;
    const std::size_t list = help.find("Commands:\n");
    ASSERT_NE(list, std::string::npos);
    for (std::size_t at = help.find("\n  ", list); at < help.find("\n\n", list);
         at = help.find("\n  ", at + 1))
        commands.push_back(help.substr(at + 3, help.find(' ', at + 3) - at - 3));
    EXPECT_GE(commands.size(), 6u) << help;
    for (const std::string& command : commands) {
        const std::string usage =
            shell(std::string(SANDPIPER_CLI_PATH) + " " + command + " --help");
        EXPECT_NE(page.find("sandpiper-cli " + command), std::string::npos) << command;
        for (std::size_t at = usage.find("\n  -"); at != std::string::npos;
             at = usage.find("\n  -", at + 1)) {
            std::string flags = usage.substr(at + 3, usage.find("  ", at + 3) - at - 3);
            EXPECT_NE(page.find(flags), std::string::npos) << command << ": " << flags;
        }
    }

    // Every setting the README's table lists is in the page too.
    const std::string readme = shell("cat " + std::string(SANDPIPER_SOURCE_DIR) + "/README.md");
    int settings = 0;
    for (std::size_t at = readme.find("\n| `SANDPIPER_"); at != std::string::npos;
         at = readme.find("\n| `SANDPIPER_", at + 1)) {
        const std::string name = readme.substr(at + 4, readme.find('`', at + 4) - at - 4);
        EXPECT_NE(page.find(name), std::string::npos) << name;
        ++settings;
    }
    EXPECT_GE(settings, 2) << "the README's settings table was not found";

    const std::string window = shell(
        "MANWIDTH=200 man --warnings -l " + installed("share/man/man1/sandpiper.1.gz") + " 2>&1",
        &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(window.find("--version"), std::string::npos) << window;
}

// The nightly batch's units, as systemd itself reads them: they parse, the service's program
// is the one this install put in place, and the manual page they name is there.
TEST_F(InstallTest, BatchUnitsPassSystemdVerify) {
    const std::string service = installed("lib/systemd/system/sandpiper-batch.service");
    const std::string timer = installed("lib/systemd/system/sandpiper-batch.timer");
    ASSERT_TRUE(std::filesystem::exists(service));
    ASSERT_TRUE(std::filesystem::exists(timer));
    const std::string unit = shell("cat " + service);
    EXPECT_NE(unit.find("\nExecStart=" + installed("bin/sandpiper-cli") + " batch --verbose\n"),
              std::string::npos)
        << unit;
    EXPECT_NE(unit.find("\nUser=sandpiper\n"), std::string::npos) << unit;
    EXPECT_NE(shell("cat " + timer).find("\nOnCalendar=*-*-* 02:00\n"), std::string::npos);

    int status = -1;
    shell("command -v systemd-analyze", &status);
    if (status != 0) GTEST_SKIP() << "systemd-analyze is missing (Debian's systemd package)";
    // A unit that does not parse, or names a program or a manual page that is not there,
    // makes verify say so and fail.
    const std::string said = shell("MANPATH=" + installed("share/man") +
                                       " systemd-analyze verify " + service + " " + timer + " 2>&1",
                                   &status);
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(said, "");
}

TEST_F(InstallTest, BashCompletionOffersCommandsOptionsAndChoices) {
    const struct {
        const char* words;
        const char* offered;
    } cases[] = {
        {"sandpiper-cli ex", "export"},
        {"sandpiper-cli \"\"",
         "survey batch flag-reset init-db export changes report hosts discover config --help "
         "--version"},
        {"sandpiper-cli export --f", "--format"},
        // The options every command takes.
        {"sandpiper-cli batch --da", "--database"},
        {"sandpiper-cli export --format \"\"", "csv json xlsx"},
        // A number is typed, not completed from the names of files.
        {"sandpiper-cli batch --jobs \"\"", ""},
        {"sandpiper-cli changes --from \"\"", ""},
        {"sandpiper-cli export --out /u", "/usr"},
        {"sandpiper-cli survey --format j", "json"},
        {"sandpiper-cli report --out /nonexistent-folder/x", ""},
        {"sandpiper-cli hosts --format \"\"", "text csv json"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(complete(c.words), std::string(c.offered) + "\n") << c.words;
}

}  // namespace
