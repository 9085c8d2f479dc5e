#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/BatchLane.h"
#include "app/FactTable.h"
#include "app/Messages.h"
#include "app/Runs.h"
#include "db/Inventory.h"
#include "db/InventoryEngine.h"

namespace sandpiper {

namespace {

bool query_runs(dao::Database& database, std::string_view query) {
    std::unique_ptr<dao::Recordset> rows;
    const dao::DbStatus status = database.OpenRecordset(query, dao::dbOpenDefault, rows);
    if (rows) rows->Close();
    return status.ok();
}

// The host columns the history keeps of this database: every one the fact table keeps, an
// optional one only where the host table has it and a System_History there has it too.
// Empty when the host table lacks a column that is not optional: its facts are not kept.
std::vector<const FactSpec*> kept_fact_columns(dao::Database& database, bool history_exists) {
    std::vector<const FactSpec*> kept;
    std::vector<std::string_view> required;
    for (const FactSpec& spec : kFacts) {
        if (!spec.history || spec.column.empty()) continue;
        if (!spec.optional_column) required.push_back(spec.column);
        const std::string_view one[] = {spec.column};
        if (spec.optional_column &&
            (!query_runs(database,
                         inventory::columns_probe(inventory::kSystemInformationTable, one)) ||
             (history_exists &&
              !query_runs(database, inventory::columns_probe(inventory::kFactsHistoryTable, one)))))
            continue;
        kept.push_back(&spec);
    }
    if (!query_runs(database,
                    inventory::columns_probe(inventory::kSystemInformationTable, required)))
        kept.clear();
    return kept;
}

// Raises `cycle` to one more than the highest number `query` reads, if that is higher.
dao::DbStatus after_last_cycle(dao::Database& database, std::string_view query,
                               std::int64_t& cycle) {
    std::unique_ptr<dao::Recordset> rows;
    auto status = database.OpenRecordset(query, dao::dbOpenDefault, rows);
    if (!status) return status;
    dao::Value last;
    std::int64_t next = 1;
    if (rows->GetField("Last", last).ok()) {
        if (const auto number = inventory::cycle_number(last)) next = *number + 1;
    }
    rows->Close();
    cycle = std::max(cycle, next);
    return {};
}

// Every host pending again; any row that cannot be written fails the whole reset.
dao::DbStatus mark_all_pending(dao::Database& database) {
    std::unique_ptr<dao::Recordset> hosts;
    auto status = database.OpenRecordset(inventory::kAllHostsQuery, dao::dbOpenDefault, hosts);
    if (!status) return status;
    std::int64_t count = 0;
    hosts->MoveLast();
    if (!hosts->RecordCount(count) || count < 0) count = 0;
    hosts->MoveFirst();
    for (std::int64_t i = 0; status && i < count; ++i) {
        status = hosts->Edit();
        if (status) status = hosts->SetField(inventory::column::kUpdateFlag, dao::Value{false});
        if (status) status = hosts->Update();
        hosts->MoveNext();
    }
    hosts->Close();
    return status;
}

}  // namespace

void Runs::Flag_Reset() {
    // Its own workspace and database for the length of the run, not the shared slots.
    last_reset_done_ = false;
    last_reset_unusable_ = false;
    dao::Workspace& workspace = services_.engine->Workspaces(0);
    std::unique_ptr<dao::Database> database;
    const dao::DbStatus opened = workspace.OpenDatabase(services_.database_path, database);
    if (!opened) database.reset();
    std::string_view japanese;
    const std::string problem = unusable_database(database.get(), opened, false, japanese);
    auto tell = [this](const std::string& line) {
        if (services_.report_line) services_.report_line(line);
    };

    if (!problem.empty()) {
        last_reset_unusable_ = true;
        tell(problem);
        window_.message_box(std::string(kDatabaseUnusableMessage) + "（" + std::string(japanese) +
                            "）");
    } else if (window_.confirm(kFlagResetQuestion)) {
        // The cycle's program rows and host facts go to the history first; then the new
        // cycle starts. All of it is one transaction: a reset cut short leaves the cycle as
        // it was.
        const bool programs = inventory::table_exists(*database, inventory::kApplicationTable);
        const bool history = inventory::table_exists(*database, inventory::kHistoryTable);
        // The facts are kept where the host table has every fact column.
        const bool facts_history =
            inventory::table_exists(*database, inventory::kFactsHistoryTable);
        const std::vector<const FactSpec*> kept = kept_fact_columns(*database, facts_history);
        const bool facts = !kept.empty();
        std::vector<std::string_view> kept_names;
        std::vector<inventory::HistoryColumn> kept_columns;
        for (const FactSpec* spec : kept) {
            kept_names.push_back(spec->column);
            kept_columns.push_back({spec->column, spec->date_column});
        }
        std::int64_t cycle = 1;
        dao::DbStatus status;
        // The number the next kept cycle gets: one more than the highest kept so far.
        if (history) status = after_last_cycle(*database, inventory::kLastCycleQuery, cycle);
        if (status && facts_history)
            status = after_last_cycle(*database, inventory::kLastFactsCycleQuery, cycle);
        if (status) status = workspace.BeginTrans();
        // On a shared database: wait for the hosts being stored to be committed, and keep
        // new claims out until the new cycle has begun.
        if (status) status = database->LockTable(inventory::kSystemInformationTable);
        if (status && !history) status = database->Execute(inventory::kCreateHistoryStatement);
        if (status && programs) {
            status =
                database->Execute(inventory::copy_to_history_statement(services_.today(), cycle));
            if (status) status = database->Execute(inventory::kDropProgramsStatement);
        }
        bool keep_facts = facts;
        if (status && facts && !facts_history) {
            // A shared database made before the facts were kept may not let this account
            // create their table: the new cycle starts all the same, without them.
            if (const dao::DbStatus made =
                    database->Execute(inventory::create_facts_history_statement(kept_columns));
                !made) {
                keep_facts = false;
                tell(
                    "the hosts' facts of this cycle were not kept: cannot create System_History: " +
                    made.detail);
            }
        }
        if (status && keep_facts) {
            status = database->Execute(
                inventory::copy_facts_to_history_statement(kept_names, services_.today(), cycle));
        }
        if (status) status = database->Execute(inventory::kCreateProgramsStatement);
        if (status) status = mark_all_pending(*database);
        if (status) status = workspace.CommitTrans();
        if (status) {
            last_reset_done_ = true;
        } else {
            workspace.Rollback();
            std::string_view word = kUnstoredWriteFailed;
            const std::string why =
                batch::database_failure(db::shown_uri(services_.database_path), status, word);
            tell(why.empty() ? "flag reset failed, nothing was changed: " + status.detail
                             : "flag reset failed: " + why);
            window_.message_box(std::string(kFlagResetFailedMessage) + "（" + std::string(word) +
                                "）");
        }
    }
    if (database) database->Close();
    workspace.Close();
    window_.set_text(Field::txtNokori, "");
    window_.set_text(Field::txtTotal, "");
    window_.focus(Field::txtJyoKen);
}

}  // namespace sandpiper
