#include <stdlib.h>

#include <filesystem>

#include "SoftwareFixture.h"
#include "db/Inventory.h"
#include "db/SqliteEngine.h"

namespace sandpiper::testing {
namespace {

// The batch listing through the real engine: the rows are stored, a blank value stays
// Null, and the run date lands in the DATE column.
TEST_F(SoftwareTest, BatchRowsLandInASqliteProgramTable) {
    char folder[] = "/tmp/sandpiper-software-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/SystemData.db";
    std::string error;
    ASSERT_TRUE(inventory::create_inventory_database(path, error)) << error;

    add_entry(*tree, {.key = "Bare", .name = "Bare Tool"});
    add_entry(*tree, {.key = "Full", .name = "Full Tool", .version = "2.1", .product_id = "ID-7"});
    {
        auto engine = make_sqlite_engine();
        std::unique_ptr<dao::Database> db;
        ASSERT_TRUE(engine->Workspaces(0).OpenDatabase(path, db).ok());
        std::unique_ptr<dao::Recordset> table;
        ASSERT_TRUE(db->OpenRecordset("Application_Table", dao::dbOpenDynaset, table).ok());
        inventory.begin_batch();
        EXPECT_EQ(
            inventory.Application_List_Out(service(), kRemoteHost, list, table.get(), kRunDate),
            WalkEnding::Complete);
        table->Close();

        std::unique_ptr<dao::Recordset> back;
        ASSERT_TRUE(
            db->OpenRecordset("SELECT * FROM Application_Table", dao::dbOpenDefault, back).ok());
        std::vector<std::string> seen;
        for (dao::DbStatus at = back->MoveFirst(); at.ok(); at = back->MoveNext()) {
            std::string row;
            bool current = true;  // MoveNext may step onto the end without failing
            for (const char* column : {"IP_Address", "Program_Name", "Version", "Install_Date",
                                       "Product_ID", "Update_Date"}) {
                dao::Value value;
                current = current && back->GetField(column, value).ok();
                row += dao::as_text(value).value_or("<Null>") + "|";
            }
            if (current) seen.push_back(row);
        }
        back->Close();
        db->Close();
        EXPECT_EQ(seen, (std::vector<std::string>{
                            "10.0.0.5|Bare Tool|<Null>|<Null>|<Null>|2026/12/22|",
                            "10.0.0.5|Full Tool|2.1|<Null>|ID-7|2026/12/22|",
                        }));
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace sandpiper::testing
