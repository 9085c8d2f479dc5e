#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/BatchLane.h"
#include "app/HeadlessWindow.h"
#include "app/HostSurvey.h"
#include "app/WindowRoutines.h"
#include "db/Inventory.h"
#include "remote/TextRules.h"
#include "remote/reach/Reachability.h"

namespace sandpiper {

namespace col = inventory::column;
using batch::still_pending;
using batch::text_field;
using batch::write_reason;

namespace {

// One lane's window, walk and host state. The key table of each walk is the lane's own and,
// as ever, is overwritten from entry 1 by every walk; a walk reads no cell beyond the ones
// it wrote itself, so a host lists the same rows whichever lane surveys it.
struct LaneState {
    HeadlessWindow window;
    SoftwareInventory inventory;
    std::string target, connection_state, user_mark, host_name;
};

}  // namespace

// What the dispatching thread and the lanes share: the hosts waiting for a lane and the
// hosts whose survey is over, each with its row's bookmark and, on a database several
// scanners share, the session that holds its claim.
struct Runs::ParallelBatch {
    // A session of a shared database of its own, in which one host at a time is claimed and
    // stored.
    struct Session {
        std::unique_ptr<dao::Workspace> workspace;
        std::unique_ptr<dao::Database> database;
    };

    struct Job {
        std::string address;  // as the row holds it
        std::string target;   // as it is surveyed
        std::string bookmark;
        bool again = false;  // a row another scanner held on the first pass
        std::unique_ptr<Session> session;
        std::unique_ptr<dao::Recordset> claimed;
        // Set when the row was to be claimed and was not: why, and the host is not surveyed.
        std::optional<HostResult> unclaimed;
        HostResult result;
        SurveyedHost host;
    };

    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable finished;
    std::deque<std::unique_ptr<Job>> waiting;
    std::deque<std::unique_ptr<Job>> done;
    std::vector<std::unique_ptr<Session>> sessions;  // idle ones
    bool closing = false;
};

void Runs::Batch_Parallel(dao::Recordset& rows, std::int64_t total, const std::string& Run_Date) {
    using Job = ParallelBatch::Job;
    using Session = ParallelBatch::Session;
    const int jobs = services_.batch_jobs;
    const bool claims = database_->ClaimsRows();
    ParallelBatch shared;

    // On a shared database the row is claimed in a session of the host's own, inside the
    // transaction that will store it, before the host is probed: as Batch_Host claims it.
    // It is claimed by the lane, never by the dispatching thread: a claim may wait (for a
    // flag reset that waits in turn for the hosts in flight to be stored), and the hosts in
    // flight are stored by the dispatching thread.
    const auto claim = [this, &shared](Job& job) -> HostResult {
        std::unique_ptr<Session> session;
        {
            std::lock_guard lock{shared.mutex};
            if (!shared.sessions.empty()) {
                session = std::move(shared.sessions.back());
                shared.sessions.pop_back();
            }
        }
        if (!session) {
            session = std::make_unique<Session>();
            dao::DbStatus opened =
                services_.engine->CreateWorkspace(services_.database_path, session->workspace);
            if (opened)
                opened =
                    session->workspace->OpenDatabase(services_.database_path, session->database);
            if (!opened)
                return {HostOutcome::NotStored, write_reason(opened) + "; left pending", false};
        }
        const dao::DbStatus begun = session->workspace->BeginTrans();
        if (!begun) return {HostOutcome::NotStored, write_reason(begun) + "; left pending", false};
        HostResult out{HostOutcome::Skipped, "", false};
        std::unique_ptr<dao::Recordset> row;
        const dao::DbStatus opened =
            session->database->OpenRow(inventory::kSystemInformationTable, job.bookmark, row);
        const dao::DbStatus edited = opened ? row->Edit() : opened;
        if (edited.error == dao::DbError::Busy) {
            out.held_elsewhere = true;
        } else if (edited.error == dao::DbError::NoCurrentRow) {
            // Changed by another scanner since this run began: no longer the row it was.
        } else if (!edited) {
            out = {HostOutcome::NotStored, write_reason(edited) + "; left pending", false};
        } else if (still_pending(*row)) {
            job.claimed = std::move(row);
            job.session = std::move(session);
            return {HostOutcome::Stored, "", false};
        }
        row.reset();
        session->workspace->Rollback();
        std::lock_guard lock{shared.mutex};
        shared.sessions.push_back(std::move(session));
        return out;
    };

    // The lanes: each takes the next waiting host, surveys it as the one-at-a-time run
    // surveys a row, and hands it back for storing.
    const auto run_lane = [this, &shared, &claim, claims](LaneState& state) {
        BatchLane lane{state.window,           state.inventory, state.target,
                       state.connection_state, state.user_mark, state.host_name};
        std::unique_lock lock{shared.mutex};
        for (;;) {
            shared.work.wait(lock, [&] { return shared.closing || !shared.waiting.empty(); });
            if (shared.waiting.empty()) return;
            std::unique_ptr<Job> job = std::move(shared.waiting.front());
            shared.waiting.pop_front();
            lock.unlock();
            if (claims) {
                const HostResult claimed = claim(*job);
                if (!job->claimed) job->unclaimed = claimed;
            }
            if (!job->unclaimed) {
                state.user_mark.clear();
                state.connection_state = "7";
                Reset_Display(state.window, false, true);
                state.window.set_text(Field::txtJyoKen, job->address);
                state.target = job->target;
                const HostSurvey survey{services_, state.target};
                state.window.set_text(Field::txtJyoKen, state.target);
                job->result = Survey_Batch_Host(lane, job->host);
            }
            lock.lock();
            shared.done.push_back(std::move(job));
            shared.finished.notify_one();
        }
    };
    const auto lane_count = static_cast<std::size_t>(std::min<std::int64_t>(jobs, total));
    std::vector<std::unique_ptr<LaneState>> lanes;
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < lane_count; ++i) {
        lanes.push_back(std::make_unique<LaneState>());
        lanes.back()->inventory.set_views(inventory_->views());
        threads.emplace_back(run_lane, std::ref(*lanes.back()));
    }

    std::int64_t finished_rows = 0;
    int in_flight = 0;
    bool ended = false;
    // The hosts in flight, by the address surveyed: a second row of the same address waits
    // for the first to be stored.
    std::set<std::string, std::less<>> busy;
    std::vector<std::string> held;  // rows another scanner held when this run came by
    // Rows met while another row of their address was in flight, by that address and in
    // their order, with whether they were met on the pass over the held rows: each is taken
    // once its address is free, and the rows after it go on meanwhile.
    std::map<std::string, std::deque<std::pair<std::string, bool>>, std::less<>> deferred;

    const auto progress = [&] {
        if (services_.batch_progress) services_.batch_progress(finished_rows, total, in_flight);
    };
    const auto count = [&](const std::string& target, const HostResult& result,
                           HostOutcome outcome) {
        tally(target, outcome);
        if (!result.reason.empty() && services_.report_line)
            services_.report_line(target + ": " + result.reason);
        ended = ended || result.end_batch;
        ++finished_rows;
    };
    const auto not_reached = [&](dao::Recordset& row) {
        const std::string address = text_field(row, col::kIpAddress);
        tally(Address_Check(address), HostOutcome::NotReached);
        if (services_.report_line)
            services_.report_line(address + ": not surveyed: the batch ended early");
        ++finished_rows;
    };
    const auto give_back = [&shared](std::unique_ptr<Session> session) {
        if (!session) return;
        std::lock_guard lock{shared.mutex};
        shared.sessions.push_back(std::move(session));
    };

    // A row is counted at once, deferred, or sent to a lane.
    const auto take = [&](dao::Recordset& row, bool again) {
        const std::string address = text_field(row, col::kIpAddress);
        const std::string target = Address_Check(address);
        if (!Greater_Than_Blank(address)) {
            count(target, {HostOutcome::Unreachable, "no address in the row; left pending", false},
                  HostOutcome::Unreachable);
            return;
        }
        if (!still_pending(row)) {
            count(target, {}, HostOutcome::Skipped);
            return;
        }
        if (busy.contains(target)) {
            deferred[target].emplace_back(row.Bookmark(), again);
            return;
        }
        auto job = std::make_unique<Job>();
        job->address = address;
        job->target = target;
        job->bookmark = row.Bookmark();
        job->again = again;
        busy.insert(target);
        ++in_flight;
        {
            std::lock_guard lock{shared.mutex};
            shared.waiting.push_back(std::move(job));
        }
        shared.work.notify_one();
    };

    // The store of a surveyed host: through the host's own session where it was claimed,
    // else through the run's one connection, which so serialises every store.
    const auto store = [&](Job& job) -> HostResult {
        std::unique_ptr<dao::Recordset> row, added;
        dao::Database& database = job.session ? *job.session->database : *database_;
        dao::Workspace& workspace = job.session ? *job.session->workspace : *workspace_;
        dao::DbStatus opened;
        if (!job.session)
            opened = database.OpenRow(inventory::kSystemInformationTable, job.bookmark, row);
        if (opened) opened = database.OpenRow(inventory::kApplicationTable, "", added);
        if (!opened) {
            if (job.session) workspace.Rollback();
            return {HostOutcome::NotStored, write_reason(opened) + "; left pending", false};
        }
        return Store_Batch_Host(workspace, job.session ? *job.claimed : *row, *added, job.host,
                                job.target, Run_Date, job.session != nullptr);
    };
    const auto complete = [&](std::unique_ptr<Job> job) {
        busy.erase(job->target);
        --in_flight;
        if (const auto& refused = job->unclaimed) {
            // Another scanner held the row: on the first pass it is tried again at the end.
            if (refused->held_elsewhere && !job->again) {
                held.push_back(job->bookmark);
            } else {
                count(job->target, *refused,
                      refused->held_elsewhere ? HostOutcome::Skipped : refused->outcome);
            }
            return;
        }
        const HostResult result = job->host.ready ? store(*job) : job->result;
        count(job->target, result, result.outcome);
        job->claimed.reset();
        if (job->session && !job->host.ready) job->session->workspace->Rollback();
        give_back(std::move(job->session));
    };

    // The pending rows in their order, then the rows that were held; each row is taken when
    // a lane is free and no other row of its address is in flight, a deferred row as soon as
    // its address is free.
    std::int64_t left = total;
    std::size_t next_held = 0;
    std::unique_ptr<dao::Recordset> held_row;
    const auto open_held = [&]() -> bool {
        if (held_row) return true;
        const dao::DbStatus opened =
            database_->OpenRow(inventory::kSystemInformationTable, held[next_held], held_row);
        if (!opened || !held_row->MoveFirst()) {
            held_row.reset();
            ++next_held;
            return false;
        }
        return true;
    };
    // The first deferred row whose address is free, opened; false when there is none. A row
    // that cannot be opened again is gone from the table, and so from the run.
    const auto take_deferred = [&]() -> bool {
        for (auto it = deferred.begin(); it != deferred.end(); ++it) {
            if (busy.contains(it->first)) continue;
            const auto [bookmark, again] = it->second.front();
            it->second.pop_front();
            if (it->second.empty()) deferred.erase(it);
            std::unique_ptr<dao::Recordset> row;
            const dao::DbStatus opened =
                database_->OpenRow(inventory::kSystemInformationTable, bookmark, row);
            if (opened && row->MoveFirst()) take(*row, again);
            return true;
        }
        return false;
    };
    // Each pass shows the progress once, when the free lanes have been given their hosts.
    for (;;) {
        while (!ended && in_flight < jobs) {
            if (take_deferred()) continue;
            dao::Recordset* row = nullptr;
            if (left > 0) {
                row = &rows;
            } else if (next_held < held.size()) {
                if (!open_held()) continue;
                row = held_row.get();
            } else {
                break;
            }
            take(*row, row != &rows);
            if (row == &rows) {
                rows.MoveNext();
                --left;
            } else {
                held_row.reset();
                ++next_held;
            }
        }
        progress();
        if (in_flight == 0 && (ended || (left == 0 && next_held >= held.size()))) break;
        std::unique_ptr<Job> job;
        {
            std::unique_lock lock{shared.mutex};
            shared.finished.wait(lock, [&] { return !shared.done.empty(); });
            job = std::move(shared.done.front());
            shared.done.pop_front();
        }
        complete(std::move(job));
    }

    // An ending that stops the run leaves the rows not yet taken pending.
    for (; left > 0; --left) {
        not_reached(rows);
        rows.MoveNext();
    }
    while (next_held < held.size()) {
        if (!open_held()) continue;
        not_reached(*held_row);
        held_row.reset();
        ++next_held;
    }
    for (const auto& [address, waiting] : deferred) {
        for (const auto& [bookmark, again] : waiting) {
            std::unique_ptr<dao::Recordset> row;
            const dao::DbStatus opened =
                database_->OpenRow(inventory::kSystemInformationTable, bookmark, row);
            if (opened && row->MoveFirst()) not_reached(*row);
        }
    }
    if (ended) progress();

    {
        std::lock_guard lock{shared.mutex};
        shared.closing = true;
    }
    shared.work.notify_all();
    for (std::thread& thread : threads) thread.join();
    for (const auto& session : shared.sessions) {
        session->database->Close();
        session->workspace->Close();
    }
}

}  // namespace sandpiper
