#include <cstdint>
#include <memory>

#include "app/Runs.h"
#include "db/Inventory.h"

namespace sandpiper {

void Runs::Flag_Reset() {
    // Its own workspace and database for the length of the run, not the shared slots. Every
    // step is tried whatever became of the one before: when the old program table cannot be
    // dropped, the hosts still become pending, so the new cycle starts.
    dao::Workspace& workspace = services_.engine->Workspaces(0);
    std::unique_ptr<dao::Database> database;
    if (!workspace.OpenDatabase(services_.database_path, database)) database.reset();
    if (database) {
        database->Execute(inventory::kDropProgramsStatement);
        database->Execute(inventory::kCreateProgramsStatement);
        std::unique_ptr<dao::Recordset> hosts;
        if (!database->OpenRecordset(inventory::kAllHostsQuery, dao::dbOpenDefault, hosts)) {
            hosts.reset();
        }
        if (hosts) {
            std::int64_t count = 0;
            hosts->MoveLast();
            if (!hosts->RecordCount(count) || count < 0 || count > INT32_MAX) count = 0;
            hosts->MoveFirst();
            for (std::int32_t i = 0; i < static_cast<std::int32_t>(count); ++i) {
                hosts->Edit();
                hosts->SetField("update_flag", dao::Value{false});
                hosts->Update();
                hosts->MoveNext();
            }
            hosts->Close();
        }
        database->Close();
    }
    workspace.Close();
    window_.set_text(Field::txtNokori, "");
    window_.set_text(Field::txtTotal, "");
    window_.focus(Field::txtJyoKen);
}

}  // namespace sandpiper
