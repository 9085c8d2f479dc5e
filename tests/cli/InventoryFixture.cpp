#include "tests/cli/InventoryFixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/cli/CliProcess.h"

namespace sandpiper::testing {

void make_fixture_inventory(std::map<std::string, std::string>& env) {
    ASSERT_EQ(run_cli({"init-db"}, env).status, 0);
    add_fixture_sql(env, kInventory);
}

void add_fixture_sql(std::map<std::string, std::string>& env, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(env["SANDPIPER_DATABASE"].c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

void CliFolderTest::SetUp() {
    folder_ = std::filesystem::temp_directory_path() /
              ("sandpiper-cli-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    env_["SANDPIPER_DATABASE"] = (folder_ / "SystemData.db").string();
    env_["SANDPIPER_CREDENTIALS"] = (folder_ / "no-credentials").string();
}

void CliFolderTest::TearDown() {
    std::filesystem::remove_all(folder_);
}

std::string CliFolderTest::read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace sandpiper::testing
