#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/cli/CliProcess.h"
#include "tests/cli/InventoryFixture.h"

namespace sandpiper::testing {
namespace {

// Each test has a user's and a system's settings file of its own, neither there until it
// writes one.
class SettingsCliTest : public CliFolderTest {
  protected:
    void SetUp() override {
        CliFolderTest::SetUp();
        env_["XDG_CONFIG_HOME"] = (folder_ / "config").string();
        env_["SANDPIPER_SYSTEM_CONFIG"] = system_file().string();
        std::filesystem::create_directories(folder_ / "config" / "sandpiper");
    }
    std::filesystem::path user_file() const {
        return folder_ / "config" / "sandpiper" / "sandpiper.conf";
    }
    std::filesystem::path system_file() const { return folder_ / "system.conf"; }
    static void write(const std::filesystem::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
};

// config says every setting in force with where it came from: a flag over the environment,
// the environment over the user's file, the user's file over the system's, else the default;
// a database password is hidden, and a bad line of a file is said with its number.
TEST_F(SettingsCliTest, ConfigSaysEachSettingAndWhereItCameFromWithoutASecret) {
    write(user_file(),
          "# the operator's own\nSANDPIPER_HOST_TIMEOUT = 30\nSANDPIPER_NETBIOS = required\n");
    write(system_file(),
          "SANDPIPER_HOST_TIMEOUT = 45\nthis is no setting\nSANDPIPER_READ_AHEAD = off\n"
          "SANDPIPER_CREDENTIALS = /etc/sandpiper/account\n");
    env_["SANDPIPER_UNINSTALL_VIEWS"] = "native";
    const CliResult r =
        run_cli({"config", "--database", "postgresql://scanner:s3cret@db.test/inventory"}, env_);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string user = user_file().string();
    const std::string system = system_file().string();
    EXPECT_EQ(r.out, "# user's settings file: " + user +
                         "\n"
                         "# system's settings file: " +
                         system +
                         "\n"
                         "SANDPIPER_DATABASE = postgresql://scanner:***@db.test/inventory  (from "
                         "--database)\n"
                         "SANDPIPER_CREDENTIALS = " +
                         env_["SANDPIPER_CREDENTIALS"] +
                         "  (from the environment)\n"
                         "SANDPIPER_HOST_TIMEOUT = 30  (from " +
                         user +
                         ":2)\n"
                         "SANDPIPER_REMOTE_REGISTRY =  (default)\n"
                         "SANDPIPER_NETBIOS = required  (from " +
                         user +
                         ":3)\n"
                         "SANDPIPER_READ_AHEAD = off  (from " +
                         system +
                         ":3)\n"
                         "SANDPIPER_UNINSTALL_VIEWS = native  (from the environment)\n"
                         "SANDPIPER_NAME_LOOKUPS =  (default)\n");
    EXPECT_EQ(r.err, "sandpiper: " + system + ":2: not a \"key = value\" line\n");
    EXPECT_EQ((r.out + r.err).find("s3cret"), std::string::npos);
}

// The database a command uses follows the same order: --database over the environment, and
// a settings file when nothing stronger names one.
TEST_F(SettingsCliTest, CommandsUseTheDatabaseTheStrongestPlaceNames) {
    const std::filesystem::path flagged = folder_ / "flagged.db";
    const CliResult by_flag = run_cli({"init-db", "--database", flagged.string()}, env_);
    EXPECT_EQ(by_flag.status, 0) << by_flag.err;
    EXPECT_TRUE(std::filesystem::exists(flagged));
    EXPECT_FALSE(std::filesystem::exists(env_["SANDPIPER_DATABASE"]));

    const std::filesystem::path filed = folder_ / "filed.db";
    write(system_file(), "SANDPIPER_DATABASE = " + filed.string() + "\n");
    env_.erase("SANDPIPER_DATABASE");
    const CliResult by_file = run_cli({"init-db", "-v"}, env_);
    EXPECT_EQ(by_file.status, 0) << by_file.err;
    EXPECT_TRUE(std::filesystem::exists(filed));
    EXPECT_EQ(by_file.err, "sandpiper-cli: SANDPIPER_DATABASE = " + filed.string() + "  (from " +
                               system_file().string() +
                               ":1)\n"
                               "sandpiper-cli: SANDPIPER_CREDENTIALS = " +
                               (folder_ / "no-credentials").string() +
                               "  (from the environment)\n"
                               "created " +
                               filed.string() + "\n");

    const std::filesystem::path quiet = folder_ / "quiet.db";
    const CliResult q = run_cli({"init-db", "-q", "--database=" + quiet.string()}, env_);
    EXPECT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(q.err, "");
    EXPECT_TRUE(std::filesystem::exists(quiet));
}

// Without name lookups a typed name is refused as a wrong argument at once, whether -n or a
// settings file turns them off, and nothing is looked up; an address is surveyed as ever.
TEST_F(SettingsCliTest, NoLookupsRefusesANameWithoutLookingItUp) {
    const std::string refusal =
        "sandpiper-cli: localhost: a host name, and names are not looked up (-n or "
        "SANDPIPER_NAME_LOOKUPS=off)\nusage: sandpiper-cli survey";
    const CliResult flag = run_cli({"survey", "-n", "localhost"}, env_);
    EXPECT_EQ(flag.status, 2);
    EXPECT_TRUE(flag.err.starts_with(refusal)) << flag.err;
    EXPECT_EQ(flag.out, "");

    write(user_file(), "SANDPIPER_NAME_LOOKUPS = off\n");
    const CliResult filed = run_cli({"survey", "localhost"}, env_);
    EXPECT_EQ(filed.status, 2);
    EXPECT_TRUE(filed.err.starts_with(refusal)) << filed.err;
    // The lookup would have said where the name led.
    EXPECT_EQ(filed.err.find("is 127.0.0.1"), std::string::npos) << filed.err;

    const CliResult address = run_cli({"survey", "--no-lookups", kSilentHost}, env_);
    EXPECT_EQ(address.status, 1);
    EXPECT_EQ(address.err, std::string(kSilentHost) +
                               ": no answer on TCP port 139 (off or unreachable)\n"
                               "電源が入っていないか、通信ができない状況です\n");

    const CliResult both = run_cli({"export", "-q", "-v"}, env_);
    EXPECT_EQ(both.status, 2);
    EXPECT_TRUE(both.err.starts_with("sandpiper-cli: --quiet and --verbose exclude each other\n"))
        << both.err;
}

}  // namespace
}  // namespace sandpiper::testing
