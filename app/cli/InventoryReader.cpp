#include "app/cli/InventoryReader.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "app/cli/Hosts.h"
#include "db/Dao.h"
#include "db/Inventory.h"
#include "db/InventoryEngine.h"
#include "remote/reach/HostName.h"
#include "remote/reach/Reachability.h"

namespace sandpiper::cli {

const std::vector<HostColumn>& host_columns() {
    static const std::vector<HostColumn> columns = [] {
        std::vector<HostColumn> out;
        for (const FactSpec& spec : kFacts)
            if (!spec.column.empty())
                out.push_back({spec.column, spec.fact, spec.figure, spec.date_column});
        return out;
    }();
    return columns;
}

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

// The database, a file or a PostgreSQL URI, opened for reading; on failure `outcome` says
// why, naming the database without any password its URI holds.
struct OpenDatabase {
    std::unique_ptr<dao::DBEngine> engine = make_inventory_engine();
    std::unique_ptr<dao::Database> db;
    ReadOutcome outcome;

    explicit OpenDatabase(const std::string& path) {
        std::error_code error;
        if (!db::is_postgres_uri(path) && !std::filesystem::exists(path, error)) {
            outcome = {false, "no inventory database at " + db::shown_uri(path) +
                                  " (create it with: sandpiper-cli init-db)"};
            return;
        }
        // Reading only: no journal is switched and nothing can be written by mistake.
        if (const dao::DbStatus opened = engine->Workspaces(0).OpenDatabaseReadOnly(path, db);
            !opened) {
            outcome = {false, "cannot open " + db::shown_uri(path) + ": " + opened.detail};
            return;
        }
        outcome.ok = true;
    }
    ~OpenDatabase() {
        if (db) db->Close();
        engine->Workspaces(0).Close();
    }
};

const std::string kHistoryQuery = "SELECT * FROM " + std::string(inventory::kHistoryTable);
const std::string kFactsHistoryQuery =
    "SELECT * FROM " + std::string(inventory::kFactsHistoryTable);

std::optional<long> cycle_of(dao::Recordset& rows) {
    dao::Value value;
    if (!rows.GetField(inventory::column::kCycle, value)) return std::nullopt;
    const auto number = inventory::cycle_number(value);
    return number ? std::optional<long>(static_cast<long>(*number)) : std::nullopt;
}

ProgramRecord program_of(dao::Recordset& r) {
    return {field_text(r, inventory::column::kProgramName),
            field_text(r, inventory::column::kVersion),
            field_text(r, inventory::column::kInstallDate),
            field_text(r, inventory::column::kProductId),
            field_text(r, inventory::column::kUpdateDate)};
}

// The normalised address a program row is stored under.
std::string program_target(dao::Recordset& r) {
    return field_text(r, inventory::column::kIpAddress).value_or("");
}

// The host that program rows stored under `target` belong to: the first host row of that
// address, else a new host of that address with no facts, so that no program row is lost.
HostRecord& host_of(Inventory& inventory, std::map<std::string, std::size_t>& by_target,
                    const std::string& target) {
    auto found = by_target.find(target);
    if (found == by_target.end()) {
        HostRecord host;
        host.fact(HostFact::IP_address) = target;
        host.target = target;
        inventory.hosts.push_back(std::move(host));
        found = by_target.emplace(target, inventory.hosts.size() - 1).first;
    }
    return inventory.hosts[found->second];
}

}  // namespace

std::string move_note_text(const MoveNote& note) {
    return (note.date.empty() ? "" : note.date + ": ") + move_change(note.move);
}

std::map<std::string, MoveNote> read_host_moves(dao::Database& db) {
    namespace column = inventory::column;
    std::map<std::string, MoveNote> out;
    // A missing table reads as no notes.
    each_row(db, "SELECT * FROM " + std::string(inventory::kHostMovesTable),
             [&out](dao::Recordset& r) {
                 MoveNote note{{field_text(r, column::kStoredMacAddress).value_or(""),
                                field_text(r, column::kNowMacAddress).value_or(""),
                                field_text(r, column::kStoredHostName).value_or(""),
                                field_text(r, column::kNowHostName).value_or("")},
                               field_text(r, column::kNotedDate).value_or("")};
                 const std::string key = host_key(field_text(r, column::kIpAddress).value_or(""));
                 // Rows are appended: of one day's notes the last is the latest.
                 if (auto found = out.find(key); found == out.end()) {
                     out.emplace(key, std::move(note));
                 } else if (note.date >= found->second.date) {
                     found->second = std::move(note);
                 }
             });
    return out;
}

ReadOutcome read_cycles(const std::string& database_path, std::vector<Cycle>& out) {
    OpenDatabase open(database_path);
    if (!open.outcome.ok) return open.outcome;
    std::map<long, std::string> cycles;
    const auto take = [&](dao::Recordset& r) {
        if (const std::optional<long> n = cycle_of(r))
            cycles.emplace(*n, field_text(r, inventory::column::kResetDate).value_or(""));
    };
    // A database from before a history was kept has no such table: no earlier cycles there.
    for (const std::string_view table : {inventory::kHistoryTable, inventory::kFactsHistoryTable}) {
        const dao::DbStatus read = each_row(*open.db, "SELECT * FROM " + std::string(table), take);
        if (!read && read.error != dao::DbError::NotFound)
            return {false, "cannot read " + std::string(table) + ": " + read.detail};
    }
    for (const auto& [number, date] : cycles) out.push_back({number, date});
    return {true, {}};
}

ReadOutcome read_past_inventory(const std::string& database_path, long number, Inventory& out) {
    OpenDatabase open(database_path);
    if (!open.outcome.ok) return open.outcome;
    std::map<std::string, std::size_t> by_target;
    out.kept = true;
    // The cycle began with the reset that ended the one before it.
    const auto note_start = [&](dao::Recordset& r) {
        if (!out.began && cycle_of(r) == number - 1)
            out.began = field_text(r, inventory::column::kResetDate);
    };
    // The hosts as the cycle left them, where their facts were kept; then their programs.
    const dao::DbStatus facts = each_row(*open.db, kFactsHistoryQuery, [&](dao::Recordset& r) {
        note_start(r);
        if (cycle_of(r) != number) return;
        HostRecord host;
        for (const HostColumn& column : host_columns())
            host.fact(column.fact) = field_text(r, column.name);
        host.target = stored_address(host.fact(HostFact::IP_address).value_or(""));
        by_target.emplace(host.target, out.hosts.size());
        out.hosts.push_back(std::move(host));
    });
    if (!facts && facts.error != dao::DbError::NotFound)
        return {false, "cannot read System_History: " + facts.detail};
    const dao::DbStatus read = each_row(*open.db, kHistoryQuery, [&](dao::Recordset& r) {
        note_start(r);
        if (cycle_of(r) != number) return;
        host_of(out, by_target, program_target(r)).programs.push_back(program_of(r));
    });
    if (!read) return {false, "cannot read Application_History: " + read.detail};
    return {true, {}};
}

ReadOutcome read_inventory(const std::string& database_path, Inventory& out) {
    OpenDatabase open(database_path);
    if (!open.outcome.ok) return open.outcome;
    dao::Database* db = open.db.get();

    const dao::DbStatus hosts = each_row(*db, inventory::kAllHostsQuery, [&](dao::Recordset& r) {
        HostRecord host;
        for (const HostColumn& column : host_columns())
            host.fact(column.fact) = field_text(r, column.name);
        dao::Value flag;
        if (r.GetField(inventory::column::kUpdateFlag, flag) &&
            std::holds_alternative<bool>(flag)) {
            host.surveyed = std::get<bool>(flag);
        } else if (std::holds_alternative<std::int64_t>(flag)) {
            host.surveyed = std::get<std::int64_t>(flag) != 0;
        }
        host.target = stored_address(host.fact(HostFact::IP_address).value_or(""));
        out.hosts.push_back(std::move(host));
    });
    if (!hosts) {
        return {false, "cannot read System_Information: " + hosts.detail};
    }

    const std::map<std::string, MoveNote> moves = read_host_moves(*db);
    for (HostRecord& host : out.hosts) {
        const auto found = moves.find(host_key(host.fact(HostFact::IP_address).value_or("")));
        if (found != moves.end()) host.moved = move_note_text(found->second);
    }

    std::map<std::string, std::size_t> by_target;
    for (std::size_t i = 0; i < out.hosts.size(); ++i) by_target.emplace(out.hosts[i].target, i);
    // A host listed twice gets its programs once, under its first row.
    const dao::DbStatus programs = each_row(
        *db, "SELECT * FROM " + std::string(inventory::kApplicationTable), [&](dao::Recordset& r) {
            host_of(out, by_target, program_target(r)).programs.push_back(program_of(r));
        });
    // A flag reset that was interrupted leaves no program table: the hosts still export.
    if (!programs && programs.error != dao::DbError::NotFound) {
        return {false, "cannot read Application_Table: " + programs.detail};
    }
    return {true, {}};
}

}  // namespace sandpiper::cli
