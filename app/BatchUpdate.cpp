#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/BatchLane.h"
#include "app/BatchPipeline.h"
#include "app/FactTable.h"
#include "app/HostSurvey.h"
#include "app/Messages.h"
#include "app/Runs.h"
#include "app/Summary.h"
#include "app/TextValue.h"
#include "app/WindowRoutines.h"
#include "base/TextRules.h"
#include "db/Inventory.h"
#include "db/InventoryEngine.h"
#include "db/JetValues.h"
#include "probes/Probes.h"
#include "remote/reach/HostName.h"
#include "remote/reach/Reachability.h"
#include "software/SoftwareInventory.h"

namespace sandpiper {

namespace col = inventory::column;

// What the batch opened of the database: the host table, a set that shows the program table
// can be added to, the pending rows; and the window's word for a database it cannot use.
struct Runs::BatchTables {
    std::unique_ptr<dao::Recordset> hosts, programs, pending;
    std::string_view japanese;
};

namespace {

// The row count of the pending hosts, 0 when it cannot be read.
std::int64_t remaining_count(dao::Recordset* rows) {
    if (rows == nullptr) return 0;
    std::int64_t count = 0;
    rows->MoveLast();
    if (!rows->RecordCount(count) || count < 0) count = 0;
    rows->MoveFirst();
    return count;
}

// The surveyed facts into their columns, each only when it has a value; a column left out
// keeps what an earlier survey stored, and one the engine refuses leaves the rest stored.
void store_facts(dao::Recordset& row, const HostFacts& facts) {
    for (const FactSpec& spec : kFacts) {
        const std::string& text = facts.text(spec.fact);
        const bool present = spec.store == StoreWhen::NotEmpty    ? !text.empty()
                             : spec.store == StoreWhen::AboveZero ? numeric_value(text) > 0
                                                                  : false;
        if (present) row.SetField(spec.column, dao::Value{text});
    }
}

// What the row held before this store, beside what was read now; appended in the host's
// transaction, so that the note and the facts it explains are kept together or not at all.
dao::DbStatus store_move(dao::Database& database, const HostMove& move, std::string_view address,
                         std::string_view run_date) {
    std::unique_ptr<dao::Recordset> moves;
    dao::DbStatus status = database.OpenRow(inventory::kHostMovesTable, "", moves);
    if (status) status = moves->AddNew();
    const std::pair<std::string_view, const std::string*> columns[] = {
        {col::kStoredMacAddress, &move.stored_adapter},
        {col::kNowMacAddress, &move.now_adapter},
        {col::kStoredHostName, &move.stored_name},
        {col::kNowHostName, &move.now_name},
    };
    for (const auto& [column, text] : columns) {
        if (status && !text->empty()) status = moves->SetField(column, dao::Value{*text});
    }
    if (status) status = moves->SetField(col::kIpAddress, dao::Value{std::string(address)});
    if (status) status = moves->SetField(col::kNotedDate, dao::Value{std::string(run_date)});
    if (status) status = moves->Update();
    if (moves) moves->Close();
    return status;
}

// One program row; a blank text leaves its column Null.
dao::DbStatus store_program(dao::Recordset& programs, const ApplicationEntry& entry,
                            std::string_view address, std::string_view run_date) {
    if (auto status = programs.AddNew(); !status) return status;
    const std::pair<std::string_view, const std::string*> columns[] = {
        {col::kInstallDate, &entry.Install_Date},
        {col::kProductId, &entry.Product_ID},
        {col::kVersion, &entry.Version},
        {col::kProgramName, &entry.Program_Name},
    };
    for (const auto& [column, text] : columns) {
        if (Greater_Than_Blank(*text)) programs.SetField(column, dao::Value{*text});
    }
    if (Greater_Than_Blank(address))
        programs.SetField(col::kIpAddress, dao::Value{std::string(address)});
    programs.SetField(col::kUpdateDate, dao::Value{std::string(run_date)});
    if (auto status = programs.Update(); !status) return status;
    programs.MoveNext();
    return {};
}

void close_recordset(std::unique_ptr<dao::Recordset>& rows) {
    if (rows) rows->Close();
    rows.reset();
}

// Counts each row's end in the runs' tally.
class BatchTallied final : public BatchListener {
  public:
    explicit BatchTallied(std::function<void(const HostEnded&)> count) : count_(std::move(count)) {}
    void host_ended(const HostEnded& ended) override { count_(ended); }

  private:
    std::function<void(const HostEnded&)> count_;
};

// One line for the operator per row that has something to say: a row the batch never
// surveyed is named as the row holds its address, a host as it was surveyed.
class BatchReasonLines final : public BatchListener {
  public:
    explicit BatchReasonLines(std::function<void(std::string_view)> line)
        : line_(std::move(line)) {}
    void host_ended(const HostEnded& ended) override {
        if (!line_) return;
        // Said whatever became of the host: the operator should know whose facts the row got.
        if (ended.moved) line_(moved_line(host_label(ended), *ended.moved));
        if (ended.reason.empty()) return;
        const bool unsurveyed = ended.outcome == HostOutcome::NotReached;
        line_((unsurveyed ? ended.address : host_label(ended)) + ": " + ended.reason);
    }

  private:
    std::function<void(std::string_view)> line_;
};

// The window's run: each row starts with the walk's state fresh, after the window's events
// are taken, and txtNokori counts the rows of the first pass down to 0.
class BatchRowCounters final : public BatchListener {
  public:
    BatchRowCounters(Window& window, std::string& user_mark, std::string& connection_state)
        : window_(window), user_mark_(user_mark), connection_state_(connection_state) {}
    void row_starting(std::optional<std::int64_t> remaining) override {
        user_mark_.clear();
        connection_state_ = "7";
        window_.process_events();
        if (remaining) window_.set_text(Field::txtNokori, std::to_string(*remaining));
    }

  private:
    Window& window_;
    std::string& user_mark_;
    std::string& connection_state_;
};

// The command line's progress, for lanes that survey out of sight.
class BatchProgressShown final : public BatchListener {
  public:
    explicit BatchProgressShown(std::function<void(std::int64_t, std::int64_t, int)> show)
        : show_(std::move(show)) {}
    void progress(std::int64_t done, std::int64_t total, int in_flight) override {
        if (show_) show_(done, total, in_flight);
    }

  private:
    std::function<void(std::int64_t, std::int64_t, int)> show_;
};

// Whoever else follows the rows as they end: the command line's lines and events.
class BatchRowsTold final : public BatchListener {
  public:
    explicit BatchRowsTold(std::function<void(const HostEnded&)> told) : told_(std::move(told)) {}
    void host_ended(const HostEnded& ended) override {
        if (told_) told_(ended);
    }

  private:
    std::function<void(const HostEnded&)> told_;
};

}  // namespace

namespace batch {

std::string text_field(dao::Recordset& rows, std::string_view column) {
    dao::Value value;
    if (!rows.GetField(column, value)) return "";
    return dao::as_text(value).value_or("");
}

// FALSE as Jet reads a Yes/No, whatever the column's declared type holds: a boolean, a
// number, or a text such as '0', 'False' or 'No'.
bool still_pending(dao::Recordset& rows) {
    dao::Value flag;
    if (!rows.GetField(col::kUpdateFlag, flag)) return false;
    if (const bool* b = std::get_if<bool>(&flag)) return !*b;
    if (const std::int64_t* n = std::get_if<std::int64_t>(&flag)) return *n == 0;
    if (const double* d = std::get_if<double>(&flag)) return *d == 0.0;
    if (const std::string* s = std::get_if<std::string>(&flag)) {
        const auto parsed = db::parse_yes_no(*s);
        return parsed && !*parsed;
    }
    return false;
}

std::string write_reason(const dao::DbStatus& status) {
    if (status.error == dao::DbError::Busy)
        return "not stored: the database is locked by another writer (" + status.detail + ")";
    return "not stored: the database write failed (" + status.detail + ")";
}

std::string database_failure(const std::string& shown_path, const dao::DbStatus& status,
                             std::string_view& japanese) {
    if (status.error == dao::DbError::Busy) {
        japanese = kDatabaseLocked;
        return "the inventory database " + shown_path + " is locked by another program (" +
               status.detail + "); nothing was changed: try again once it is free";
    }
    if (status.error == dao::DbError::Corrupt) {
        japanese = kDatabaseDamaged;
        return "the inventory database " + shown_path + " is damaged (" + status.detail +
               "); nothing was changed: restore it from a backup";
    }
    return "";
}

}  // namespace batch

using batch::database_failure;
using batch::still_pending;
using batch::text_field;
using batch::write_reason;

namespace {

// Both sides have a value, and the values differ without regard to case.
bool differs(const std::string& stored, const std::string& now) {
    return Greater_Than_Blank(stored) && Greater_Than_Blank(now) &&
           upper_ascii(stored) != upper_ascii(now);
}

}  // namespace

std::optional<HostMove> host_move(std::string stored_adapter, std::string now_adapter,
                                  std::string stored_name, std::string now_name) {
    if (!differs(stored_adapter, now_adapter) && !differs(stored_name, now_name))
        return std::nullopt;
    return HostMove{std::move(stored_adapter), std::move(now_adapter), std::move(stored_name),
                    std::move(now_name)};
}

std::string move_change(const HostMove& move) {
    const bool adapter = differs(move.stored_adapter, move.now_adapter);
    // The stored texts and the names came from elsewhere: written out so that no control
    // character reaches a terminal.
    return "stored " + escape_controls(adapter ? move.stored_adapter : move.stored_name) +
           ", now " + escape_controls(adapter ? move.now_adapter : move.now_name);
}

std::string moved_line(std::string_view at, const HostMove& move) {
    return "a different PC answers at " + std::string(at) + ": " + move_change(move);
}

std::string tally_line(const BatchReport& r) {
    return "stored " + std::to_string(r.count(HostOutcome::Stored)) + ", off or unreachable " +
           std::to_string(r.count(HostOutcome::Unreachable)) + ", not Windows " +
           std::to_string(r.count(HostOutcome::NotWindows)) + ", refused " +
           std::to_string(r.count(HostOutcome::Refused)) + ", broken " +
           std::to_string(r.count(HostOutcome::Broken)) + ", not stored " +
           std::to_string(r.count(HostOutcome::NotStored)) +
           (r.count(HostOutcome::NotReached) > 0
                ? ", not reached " + std::to_string(r.count(HostOutcome::NotReached))
                : "") +
           (r.count(HostOutcome::StoredElsewhere) > 0
                ? ", stored by another run " + std::to_string(r.count(HostOutcome::StoredElsewhere))
                : "");
}

std::string unstored_message(const BatchReport& r) {
    const std::pair<HostOutcome, std::string_view> kinds[] = {
        {HostOutcome::Refused, kUnstoredRefused},
        {HostOutcome::Broken, kUnstoredBroken},
        {HostOutcome::NotStored, kUnstoredWriteFailed},
        {HostOutcome::NotReached, kUnstoredNotReached},
    };
    std::string why;
    int present = 0;
    for (const auto& [kind, word] : kinds) present += r.count(kind) > 0;
    for (const auto& [kind, word] : kinds) {
        if (r.count(kind) == 0) continue;
        if (!why.empty()) why += "、";
        why += word;
        if (present > 1) why += " " + std::to_string(r.count(kind)) + " 台";
    }
    std::string hosts;
    const std::size_t named = std::min(r.unstored_hosts.size(), kUnstoredHostsNamed);
    for (std::size_t i = 0; i < named; ++i) {
        hosts += i == 0 ? kUnstoredHostsLead : kUnstoredHostsSeparator;
        hosts += r.unstored_hosts[i];
    }
    if (r.unstored_hosts.size() > named) {
        hosts += std::string(kUnstoredMorePrefix) +
                 std::to_string(r.unstored_hosts.size() - named) + std::string(kUnstoredMoreSuffix);
    }
    return std::to_string(r.unstored()) + std::string(kUnstoredCountSuffix) + "（" + why + "）" +
           hosts;
}

HostReport Runs::host_report() {
    return services_.host_report ? services_.host_report(TargetAddress_) : HostReport{};
}

void Runs::report_host(std::string_view reason) {
    if (services_.report_line) services_.report_line(TargetAddress_ + ": " + std::string(reason));
}

void Runs::batch_rows(dao::Recordset& rows, std::int64_t count) {
    std::lock_guard lock{tally_mutex_};
    unended_.clear();
    for (std::int64_t i = 0; i < count; ++i) {
        const std::string address = text_field(rows, col::kIpAddress);
        unended_.emplace(stored_address(address), std::pair{i, address});
        rows.MoveNext();
    }
    rows.MoveFirst();
}

void Runs::tally(const HostEnded& ended) {
    std::lock_guard lock{tally_mutex_};
    last_batch_.add(ended.outcome, host_label(ended));
    // Rows of one address end in their order, as they are surveyed one after the other.
    if (const auto found = unended_.find(stored_address(ended.address)); found != unended_.end())
        unended_.erase(found);
}

Runs::BatchSoFar Runs::batch_so_far() const {
    std::lock_guard lock{tally_mutex_};
    // The counts alone: the database's problem is written outside the lock, and an
    // interrupted batch has none to tell.
    BatchSoFar out{batch_running_, {}, {}};
    out.report.counts = last_batch_.counts;
    std::vector<std::pair<std::int64_t, std::string>> rows;
    for (const auto& [target, row] : unended_) rows.push_back(row);
    std::ranges::sort(rows);
    for (auto& [order, address] : rows) {
        out.report.add(HostOutcome::NotReached, address);
        out.not_ended.push_back(std::move(address));
    }
    return out;
}

std::string Runs::unusable_database(dao::Database* database, const dao::DbStatus& opened,
                                    bool programs_too, std::string_view& japanese) {
    // Any password in a connection URI stays out of what is shown.
    const std::string path = db::shown_uri(services_.database_path);
    if (database == nullptr) {
        if (opened.error == dao::DbError::NotFound) {
            japanese = kDatabaseMissing;
            return "no inventory database at " + path + " (create it with: sandpiper-cli init-db)";
        }
        if (std::string failed = database_failure(path, opened, japanese); !failed.empty())
            return failed;
        japanese = kDatabaseNotADatabase;
        return "cannot open the inventory database " + path + ": " + opened.detail;
    }
    dao::DbStatus read;
    if (std::string missing = inventory::missing_inventory_tables(*database, programs_too, &read);
        !missing.empty()) {
        if (std::string failed = database_failure(path, read, japanese); !failed.empty())
            return failed;
        japanese = kDatabaseNoTables;
        return path + " is not an inventory database: " + missing + "; nothing was changed";
    }
    if (!database->Updatable()) {
        japanese = kDatabaseReadOnly;
        return "the inventory database " + path + " cannot be written";
    }
    return "";
}

void Runs::Batch_Update() {
    const std::string Run_Date = begin_batch();
    BatchTables tables;
    open_batch(tables);
    std::int64_t Remaining_Count = remaining_count(tables.pending.get());
    if (!last_batch_.database_unusable) batch_rows(*tables.pending, Remaining_Count);
    if (!last_batch_.database_unusable && Remaining_Count != 0) {
        window_.set_text(Field::txtTotal, std::to_string(Remaining_Count));
        survey_pending_rows(*tables.pending, Remaining_Count, Run_Date);
    }
    close_recordset(tables.pending);
    close_recordset(tables.programs);
    close_recordset(tables.hosts);
    Close_Database_Slots();
    end_batch(tables.japanese);
}

std::string Runs::begin_batch() {
    // The boxes alone: each row's Reset_Display shows the window and empties the list, so a
    // run that finds no pending row leaves the last host's programs in view.
    view().blank_facts(true);
    Disable_Run_Buttons(window_);
    // Nobody need be at the window: a host that refuses the account is counted and the
    // others are tried with it.
    if (services_.begin_run) services_.begin_run(true);
    std::string Run_Date = services_.today();
    std::lock_guard lock{tally_mutex_};
    last_batch_ = BatchReport{};
    unended_.clear();
    batch_running_ = true;
    return Run_Date;
}

void Runs::open_batch(BatchTables& tables) {
    // The database an earlier directory lookup left open gives way to the batch's, which the
    // run closes at its end.
    Close_Database_Slots();
    workspace_ = &services_.engine->Workspaces(0);
    const dao::DbStatus opened = workspace_->OpenDatabase(services_.database_path, database_);
    if (!opened) database_.reset();
    std::string_view& japanese = tables.japanese;
    const std::string problem = unusable_database(database_.get(), opened, true, japanese);
    dao::DbStatus failed;  // the first of the opens below that failed
    const auto note = [&failed](const dao::DbStatus& status) {
        if (failed) failed = status;
        return status.ok();
    };
    if (problem.empty()) {
        if (!note(database_->OpenRecordset(inventory::kSystemInformationTable, dao::dbOpenDynaset,
                                           tables.hosts)))
            tables.hosts.reset();
        // Each host adds its programs through a set of its own, which reads none of the
        // table's rows; this one only shows that the table can take them.
        if (!note(database_->OpenRow(inventory::kApplicationTable, "", tables.programs)))
            tables.programs.reset();
        if (tables.hosts && (!note(tables.hosts->SetFilter(inventory::kPendingHostsFilter)) ||
                             !note(tables.hosts->OpenRecordset(tables.pending)))) {
            tables.pending.reset();
        }
    }
    if (problem.empty() && tables.hosts && tables.programs && tables.pending) return;
    last_batch_.database_unusable = true;
    const std::string shown = db::shown_uri(services_.database_path);
    last_batch_.database_problem = problem;
    if (problem.empty()) last_batch_.database_problem = database_failure(shown, failed, japanese);
    if (last_batch_.database_problem.empty())
        last_batch_.database_problem = "the inventory tables of " + shown + " cannot be opened";
    if (japanese.empty()) japanese = kDatabaseNoTables;
}

void Runs::survey_pending_rows(dao::Recordset& rows, std::int64_t total,
                               const std::string& Run_Date) {
    const int lanes = std::max(services_.batch_jobs, 1);
    const bool moves_kept = keep_moves();
    BatchPipeline pipeline{{
        .services = services_,
        .workspace = *workspace_,
        .database = *database_,
        .lanes = lanes,
        .own_lane = {window_, *inventory_, TargetAddress_, connection_state_, UserKeyMark_,
                     HostNameSlot_, shown_},
        .survey = [this](BatchLane& lane,
                         SurveyedHost& host) { return Survey_Batch_Host(lane, host); },
        .store =
            [this, &Run_Date](dao::Workspace& workspace, dao::Database* moves, dao::Recordset& row,
                              dao::Recordset& programs, const SurveyedHost& host,
                              const std::string& target, bool claimed) {
                return Store_Batch_Host(workspace, moves, row, programs, host, target, Run_Date,
                                        claimed);
            },
        .moves_kept = moves_kept,
    }};
    BatchTallied tallied{[this](const HostEnded& ended) { tally(ended); }};
    BatchReasonLines lines{services_.report_line};
    BatchRowCounters counters{window_, UserKeyMark_, connection_state_};
    BatchProgressShown shown{services_.batch_progress};
    BatchRowsTold told{services_.batch_host_ended};
    pipeline.subscribe(tallied);
    pipeline.subscribe(lines);
    // The window's run counts its rows down in the window; lanes out of sight show progress.
    if (lanes == 1) {
        pipeline.subscribe(counters);
    } else {
        pipeline.subscribe(shown);
    }
    pipeline.subscribe(told);
    pipeline.run(rows, total);
}

bool Runs::keep_moves() {
    if (inventory::table_exists(*database_, inventory::kHostMovesTable)) return true;
    // An inventory from before the notes were kept gets their table beside its own; one whose
    // account may not create it still has each move said on its line.
    const dao::DbStatus made = database_->Execute(inventory::kCreateHostMovesStatement);
    if (!made && services_.report_line) {
        services_.report_line("cannot create " + std::string(inventory::kHostMovesTable) + " (" +
                              made.detail +
                              "): a different PC answering at an address is said, not kept");
    }
    return made.ok();
}

void Runs::end_batch(std::string_view japanese) {
    if (services_.report_line) {
        if (last_batch_.database_unusable) {
            services_.report_line(last_batch_.database_problem);
        } else {
            services_.report_line(tally_line(last_batch_));
        }
    }
    if (last_batch_.database_unusable) {
        window_.message_box(std::string(kDatabaseUnusableMessage) + "（" + std::string(japanese) +
                            "）");
    } else if (last_batch_.unstored() > 0) {
        window_.message_box(unstored_message(last_batch_));
    }
    window_.message_box(kBatchDoneMessage);
    {
        std::lock_guard lock{tally_mutex_};
        batch_running_ = false;
    }
    Finish_Run(window_);
}

HostResult Runs::Not_Surveyed(const std::string& target, const std::string& fallback) {
    const HostReport why = services_.host_report ? services_.host_report(target) : HostReport{};
    if (why.broken)
        return {HostOutcome::Broken, "connection broken: " + why.reason + "; left pending", false};
    return {HostOutcome::Refused, why.failed() ? why.reason : fallback, false};
}

std::optional<HostResult> Runs::Reach_Batch_Host(BatchLane& lane, std::string& adapter) {
    Window& window = lane.window;
    services_.ping_host(window.text(Field::txtJyoKen), kPingTimeoutMs);
    lane.connection_state = "7";
    // A lane of a parallel run has a window of its own, out of sight and without events to
    // pump: its waits then sleep through.
    lane.connection_state = std::to_string(services_.port_check(
        lane.target, kSessionPort, kPortWaitSeconds, &window == &window_ ? pump() : EventPump{}));
    if (numeric_value(lane.connection_state) != 7)
        return HostResult{HostOutcome::Unreachable,
                          "no answer on TCP port 139 (off or unreachable)", false};
    adapter = services_.adapter_address(upper_ascii(lane.target));
    if (adapter == "-1")
        return HostResult{HostOutcome::NotWindows, "no NetBIOS adapter address (not a Windows PC)",
                          false};
    return std::nullopt;
}

std::optional<HostResult> Runs::Probe_Batch_Host(BatchLane& lane, ShownSurvey& shown) {
    const std::string& target = lane.target;
    HKEY test = kNoKey;
    const Status connected =
        services_.registry->RegConnectRegistryA("\\" + target, HKEY_LOCAL_MACHINE, test);
    if (connected != win32::ERROR_SUCCESS)
        return Not_Surveyed(
            target, "registry connection refused (status " + std::to_string(connected) + ")");
    services_.registry->RegCloseKey(test);

    std::string user;
    const ProbeContext probe{*services_.registry, target, shown};
    lane.host_name.clear();
    Host_Name_Check_Out(probe, lane.host_name);
    if (lane.host_name.empty()) return Not_Surveyed(target, "no host name in the registry");
    User_Check_Out(probe, user, lane.user_mark);
    if (lane.user_mark == "NG") return Not_Surveyed(target, "the logon key cannot be opened");
    Cpu_Check_Out(probe);
    Memory_Check(probe);
    Maker_Check_Out(probe);
    Os_Check_Out(probe);
    Disk_Check_Out(probe);
    Table_Probes(probe);
    if (!user.empty()) shown.set(HostFact::current_user, user);
    return std::nullopt;
}

HostResult Runs::Survey_Batch_Host(BatchLane& lane, SurveyedHost& host) {
    Window& window = lane.window;
    const std::string& target = lane.target;
    std::string adapter;
    if (auto unreached = Reach_Batch_Host(lane, adapter)) return *unreached;
    // The facts and rows go into the lane's result, which its window shows.
    ShownSurvey shown{lane.shown, window};
    // Emptied here too: a host refused before its name was read must not be told by the name
    // of the lane's previous host.
    lane.host_name.clear();
    if (auto unsurveyed = Probe_Batch_Host(lane, shown)) {
        // A host refused after its name was read still has it told.
        host.result.facts.set(HostFact::Host_Name, lane.host_name);
        return *unsurveyed;
    }

    // The window shows the programs as they are read; the database gets them only with the
    // row, when the whole host has been read.
    window.show_window();
    shown.clear_rows();
    const WalkEnding ending = lane.inventory.Application_List_Out(
        *services_.registry, target, shown,
        [&host](const ApplicationEntry& program) { host.programs.push_back(program); });
    const HostReport after = services_.host_report ? services_.host_report(target) : HostReport{};
    if (services_.report_line) {
        for (const std::string& note : after.notes) services_.report_line(target + ": " + note);
    }
    if (after.broken)
        return {HostOutcome::Broken, "connection broken: " + after.reason + "; left pending",
                ending == WalkEnding::ConnectionRefused};
    if (ending == WalkEnding::ConnectionRefused) {
        HostResult refused =
            Not_Surveyed(target, "registry connection refused during the program list");
        refused.reason += "; left pending, and the batch ends here";
        refused.end_batch = true;
        return refused;
    }

    shown.set(HostFact::Mac_Address, adapter);
    shown.set(HostFact::Host_Name, lane.host_name);
    host.result = lane.shown;
    host.ending = ending;
    host.ready = true;
    return {HostOutcome::Stored, "", false};
}

HostResult Runs::Store_Batch_Host(dao::Workspace& workspace, dao::Database* moves,
                                  dao::Recordset& row, dao::Recordset& programs,
                                  const SurveyedHost& host, const std::string& target,
                                  const std::string& Run_Date, bool claimed) {
    // The row's facts, its flag and every program row: all kept, or none.
    dao::DbStatus status = claimed ? dao::DbStatus{} : workspace.BeginTrans();
    if (status) status = row.Edit();
    // Edit read the row again inside the transaction, which holds the file's write lock:
    // another batch on the same file may have stored this host while this one surveyed it,
    // and its programs must not be added a second time. A claimed row was checked already.
    if (status && !claimed && !still_pending(row)) {
        workspace.Rollback();
        return {HostOutcome::StoredElsewhere, "stored by another run; nothing added", false};
    }
    // Compared with the row as it is now, inside the transaction, before the store replaces it.
    std::optional<HostMove> moved;
    if (status) {
        moved = host_move(
            text_field(row, col::kMacAddress), host.result.facts.text(HostFact::Mac_Address),
            text_field(row, col::kHostName), host.result.facts.text(HostFact::Host_Name));
        store_facts(row, host.result.facts);
        row.SetField(col::kUpdateDate, dao::Value{Run_Date});
        row.SetField(col::kUpdateFlag, dao::Value{true});
        status = row.Update();
    }
    for (std::size_t i = 0; status && i < host.programs.size(); ++i) {
        status = store_program(programs, host.programs[i], target, Run_Date);
    }
    if (status && moved && moves != nullptr) status = store_move(*moves, *moved, target, Run_Date);
    if (status) status = workspace.CommitTrans();
    if (!status) {
        workspace.Rollback();
        return {HostOutcome::NotStored, write_reason(status) + "; left pending", false};
    }
    HostResult stored{HostOutcome::Stored, "", host.ending == WalkEnding::ScanExhausted};
    stored.moved = std::move(moved);
    return stored;
}

}  // namespace sandpiper
