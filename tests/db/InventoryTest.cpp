#include "db/Inventory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "db/SqliteEngine.h"
#include "tests/db/EngineBehaviour.h"
#include "tests/db/TempFolder.h"

namespace sandpiper::dbtest {
namespace {

using dao::DbError;
using dao::Value;

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(Inventory, InitCreatesTheFolderAndEveryTableAndColumn) {
    TempFolder folder;
    const std::string path = folder.file("data/sandpiper/SystemData.db");
    std::string error;
    ASSERT_TRUE(inventory::create_inventory_database(path, error)) << error;

    auto engine = make_sqlite_engine();
    std::unique_ptr<dao::Database> db;
    ASSERT_TRUE(Ok(engine->Workspaces(0).OpenDatabase(path, db)));
    const std::pair<std::string_view, std::vector<const char*>> tables[] = {
        {inventory::kIdTable, {"ID", "name", "Position"}},
        {inventory::kSystemInformationTable,
         {"IP_address", "Mac_Address", "Host_Name", "maker", "model", "central_processing_unit",
          "Memory", "hard_disk_model", "operating_system", "current_user"}},
        {inventory::kApplicationTable,
         {"IP_Address", "Program_Name", "Version", "Install_Date", "Product_ID"}},
    };
    for (const auto& [table, columns] : tables) {
        SCOPED_TRACE(table);
        std::unique_ptr<dao::Recordset> set;
        ASSERT_TRUE(Ok(db->OpenRecordset(table, dao::dbOpenDynaset, set)));
        ASSERT_TRUE(Ok(set->AddNew()));
        for (const char* column : columns) {
            ASSERT_TRUE(Ok(set->SetField(column, Value{std::string("v-") + column}))) << column;
        }
        ASSERT_TRUE(Ok(set->Update()));
        ASSERT_TRUE(Ok(set->MoveFirst()));
        for (const char* column : columns) {
            Value v;
            ASSERT_TRUE(Ok(set->GetField(column, v))) << column;
            EXPECT_EQ(v, Value{std::string("v-") + column});
        }
    }
    // The flag is a Yes/No column and a new host row starts pending; the dates are dates.
    std::unique_ptr<dao::Recordset> hosts, pending;
    ASSERT_TRUE(
        Ok(db->OpenRecordset(inventory::kSystemInformationTable, dao::dbOpenDynaset, hosts)));
    Value flag;
    ASSERT_TRUE(Ok(hosts->GetField("update_flag", flag)));
    EXPECT_EQ(flag, Value{false});
    ASSERT_TRUE(Ok(hosts->SetFilter(inventory::kPendingHostsFilter)));
    ASSERT_TRUE(Ok(hosts->OpenRecordset(pending)));
    std::int64_t n = 0;
    ASSERT_TRUE(Ok(pending->RecordCount(n)));
    EXPECT_EQ(n, 1);
    ASSERT_TRUE(Ok(hosts->Edit()));
    EXPECT_EQ(hosts->SetField("Update_date", Value{std::string("not a date")}).error,
              DbError::BadValue);
    ASSERT_TRUE(Ok(hosts->SetField("Update_date", Value{std::string("2026/12/22")})));
    ASSERT_TRUE(Ok(hosts->Update()));
}

TEST(Inventory, InitRefusesAnExistingFileAndLeavesItAsItIs) {
    TempFolder folder;
    const std::string path = folder.file("SystemData.db");
    std::ofstream(path) << "the operator's own file";
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    std::string error;
    EXPECT_FALSE(inventory::create_inventory_database(path, error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find("already exists"), std::string::npos) << error;
    EXPECT_EQ(file_text(path), "the operator's own file");
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    // A database made by init is refused the same way the second time.
    const std::string made = folder.file("made.db");
    ASSERT_TRUE(inventory::create_inventory_database(made, error)) << error;
    const std::string contents = file_text(made);
    EXPECT_FALSE(inventory::create_inventory_database(made, error));
    EXPECT_EQ(file_text(made), contents);
}

TEST(Inventory, InitThatCannotCreateLeavesNothingBehind) {
    TempFolder folder;
    const std::string blocker = folder.file("plain-file");
    std::ofstream(blocker) << "x";
    std::string error;
    EXPECT_FALSE(inventory::create_inventory_database(blocker + "/sandpiper/SystemData.db", error));
    EXPECT_NE(error.find("cannot"), std::string::npos) << error;
    EXPECT_FALSE(inventory::create_inventory_database("", error));
    EXPECT_EQ(file_text(blocker), "x");
}

// A history row's cycle as each engine may read it back; anything else is no cycle.
TEST(Inventory, CycleNumberReadsEveryFormAStoredCycleComesBackIn) {
    const std::vector<std::pair<Value, std::optional<std::int64_t>>> cases = {
        {Value{std::int64_t{7}}, 7},
        {Value{7.0}, 7},
        {Value{true}, 1},
        {Value{std::string("12")}, 12},
        {Value{false}, std::nullopt},
        {Value{}, std::nullopt},
        {Value{std::string("")}, std::nullopt},
        {Value{std::string("1a")}, std::nullopt},
        {Value{std::string("12345678901")}, std::nullopt},
    };
    for (const auto& [value, want] : cases) EXPECT_EQ(inventory::cycle_number(value), want);
}

}  // namespace
}  // namespace sandpiper::dbtest
