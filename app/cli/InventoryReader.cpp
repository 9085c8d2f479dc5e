#include "app/cli/InventoryReader.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "db/Dao.h"
#include "db/Inventory.h"
#include "db/SqliteEngine.h"
#include "remote/reach/Reachability.h"

namespace sandpiper::cli {

const HostColumn kHostColumns[11] = {
    {"IP_address", &HostRecord::address},
    {"Mac_Address", &HostRecord::mac_address},
    {"Host_Name", &HostRecord::host_name},
    {"maker", &HostRecord::maker},
    {"model", &HostRecord::model},
    {"central_processing_unit", &HostRecord::cpu},
    {"Memory", &HostRecord::memory},
    {"hard_disk_model", &HostRecord::hard_disk},
    {"operating_system", &HostRecord::operating_system},
    {"current_user", &HostRecord::user},
    {"Update_date", &HostRecord::update_date},
};

namespace {

Text field_text(dao::Recordset& rows, std::string_view column) {
    dao::Value value;
    if (!rows.GetField(column, value)) return std::nullopt;
    return dao::as_text(value);
}

// Walks every row of `query`; `row` is called on each. Fails only when the set cannot be
// opened; an empty table is no failure.
dao::DbStatus each_row(dao::Database& db, std::string_view query,
                       const std::function<void(dao::Recordset&)>& row) {
    std::unique_ptr<dao::Recordset> rows;
    dao::DbStatus status = db.OpenRecordset(query, dao::dbOpenDefault, rows);
    if (!status) return status;
    // An empty set has no last row; its count stays 0.
    std::int64_t count = 0;
    if (rows->MoveLast()) rows->RecordCount(count);
    rows->MoveFirst();
    for (std::int64_t i = 0; i < count; ++i, rows->MoveNext()) row(*rows);
    rows->Close();
    return {};
}

}  // namespace

ReadOutcome read_inventory(const std::string& database_path, Inventory& out) {
    std::error_code error;
    if (!std::filesystem::exists(database_path, error)) {
        return {false, "no inventory database at " + database_path +
                           " (create it with: sandpiper-cli init-db)"};
    }
    auto engine = make_sqlite_engine();
    dao::Workspace& workspace = engine->Workspaces(0);
    std::unique_ptr<dao::Database> db;
    if (const dao::DbStatus opened = workspace.OpenDatabase(database_path, db); !opened) {
        return {false, "cannot open " + database_path + ": " + opened.detail};
    }

    const dao::DbStatus hosts = each_row(*db, inventory::kAllHostsQuery, [&](dao::Recordset& r) {
        HostRecord host;
        for (const HostColumn& column : kHostColumns)
            host.*column.member = field_text(r, column.name);
        dao::Value flag;
        if (r.GetField("update_flag", flag) && std::holds_alternative<bool>(flag)) {
            host.surveyed = std::get<bool>(flag);
        } else if (std::holds_alternative<std::int64_t>(flag)) {
            host.surveyed = std::get<std::int64_t>(flag) != 0;
        }
        host.target = Address_Check(host.address.value_or(""));
        out.hosts.push_back(std::move(host));
    });
    if (!hosts) {
        db->Close();
        return {false, "cannot read System_Information: " + hosts.detail};
    }

    std::multimap<std::string, std::size_t> by_target;
    for (std::size_t i = 0; i < out.hosts.size(); ++i) by_target.emplace(out.hosts[i].target, i);
    // A host listed twice gets its programs once, under its first row.
    const dao::DbStatus programs =
        each_row(*db, "SELECT * FROM Application_Table", [&](dao::Recordset& r) {
            ProgramRecord program{field_text(r, "Program_Name"), field_text(r, "Version"),
                                  field_text(r, "Install_Date"), field_text(r, "Product_ID"),
                                  field_text(r, "Update_Date")};
            const std::string target = field_text(r, "IP_Address").value_or("");
            auto found = by_target.find(target);
            if (found == by_target.end()) {
                HostRecord orphan;
                orphan.address = target;
                orphan.target = target;
                out.hosts.push_back(std::move(orphan));
                found = by_target.emplace(target, out.hosts.size() - 1);
            }
            out.hosts[found->second].programs.push_back(std::move(program));
        });
    db->Close();
    workspace.Close();
    // A flag reset that was interrupted leaves no program table: the hosts still export.
    if (!programs && programs.error != dao::DbError::NotFound) {
        return {false, "cannot read Application_Table: " + programs.detail};
    }
    return {true, {}};
}

}  // namespace sandpiper::cli
