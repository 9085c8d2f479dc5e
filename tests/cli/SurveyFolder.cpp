/*
 * Builds the private folder a command line test runs in, and opens its database for the test to
 * fill or inspect. The constructor writes the credentials, sets env and then runs init-db with it,
 * so env must be complete before that run.
 */
#include "tests/cli/SurveyFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "db/SqliteEngine.h"
#include "tests/cli/CliProcess.h"

namespace sandpiper::testing {

SurveyFolder::SurveyFolder(const std::string& tag, const std::string& account,
                           const std::string& secret)
    : folder_(std::filesystem::temp_directory_path() /
              ("sandpiper-cli-" + tag + "-" + std::to_string(::getpid()))) {
    // The name holds just the tag and the process id, so a folder left by an earlier process with
    // the same id is cleared first.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    const auto credentials = folder_ / "credentials";
    std::ofstream(credentials) << "username = " << account << "\npassword = " << secret << "\n";
    ::chmod(credentials.c_str(), 0600);
    env["SANDPIPER_CREDENTIALS"] = credentials.string();
    env["SANDPIPER_DATABASE"] = (folder_ / "SystemData.db").string();
    ready_ = run_cli({"init-db"}, env).status == 0;
}

SurveyFolder::~SurveyFolder() {
    // The error_code form does not throw on a failed removal, which matters in a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void SurveyFolder::with_table(const std::string& table,
                              const std::function<void(dao::Recordset&)>& body) {
    auto engine = make_sqlite_engine();
    dao::Workspace& ws = engine->Workspaces(0);
    std::unique_ptr<dao::Database> db;
    ASSERT_TRUE(ws.OpenDatabase(env["SANDPIPER_DATABASE"], db).ok());
    std::unique_ptr<dao::Recordset> rows;
    ASSERT_TRUE(db->OpenRecordset(table, dao::dbOpenDynaset, rows).ok());
    // Reached only when both opens succeeded; a failed ASSERT returns from with_table and leaves
    // body uncalled.
    body(*rows);
    rows->Close();
    db->Close();
    ws.Close();
}

}  // namespace sandpiper::testing
