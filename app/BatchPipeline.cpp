#include "app/BatchPipeline.h"

#include <algorithm>

#include "app/HeadlessWindow.h"
#include "app/HostSurvey.h"
#include "app/WindowRoutines.h"
#include "base/AsciiText.h"
#include "base/TextRules.h"
#include "db/Inventory.h"
#include "remote/reach/HostName.h"
#include "remote/reach/Reachability.h"
#include "remote/smb/LogonChoice.h"
#include "software/SoftwareInventory.h"

namespace sandpiper {

namespace col = inventory::column;
using batch::still_pending;
using batch::text_field;
using batch::write_reason;

// A lane beyond the first: its window, walk and host state. The key table of each walk is
// the lane's own and, as ever, is overwritten from entry 1 by every walk; a walk reads no
// cell beyond the ones it wrote itself, so a host lists the same rows whichever lane
// surveys it.
struct BatchPipeline::Lane {
    HeadlessWindow window;
    SoftwareInventory inventory;
    std::string target, connection_state, user_mark, host_name;
    SurveyResult shown;
    Runs::BatchLane seat() {
        return {window, inventory, target, connection_state, user_mark, host_name, shown};
    }
};

std::string host_label(const HostEnded& ended) {
    if (!Is_Host_Name(ended.address)) return ended.target;
    const std::string name = stored_address(ended.address);
    return ended.target == name ? name : name + " (" + ended.target + ")";
}

BatchPipeline::BatchPipeline(Setup setup)
    : setup_(std::move(setup)), claims_(setup_.database.ClaimsRows()) {}

BatchPipeline::~BatchPipeline() {
    stop_lanes();
}

void BatchPipeline::run(dao::Recordset& rows, std::int64_t total) {
    rows_ = &rows;
    total_ = left_ = total;
    start_lanes(total);
    // Each round shows the progress once, when the free lanes have been given their rows.
    for (;;) {
        fill();
        progress();
        if (in_flight_ == 0 && (ended_ || (left_ == 0 && next_held_ >= held_.size()))) break;
        complete(wait_done());
    }
    drain();
    stop_lanes();
}

// One lane surveys on the caller's thread; more lanes each get a thread of their own.
void BatchPipeline::start_lanes(std::int64_t total) {
    if (setup_.lanes <= 1) return;
    const auto count = static_cast<std::size_t>(std::min<std::int64_t>(setup_.lanes, total));
    for (std::size_t i = 0; i < count; ++i) {
        lanes_.push_back(std::make_unique<Lane>());
        lanes_.back()->inventory.set_views(setup_.own_lane.inventory.views());
        threads_.emplace_back([this, lane = lanes_.back().get()] { lane_loop(*lane); });
    }
}

void BatchPipeline::stop_lanes() {
    {
        std::lock_guard lock{mutex_};
        closing_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    for (const auto& session : sessions_) {
        session->database->Close();
        session->workspace->Close();
    }
    sessions_.clear();
}

// Rows are taken while a lane is free: a deferred row as soon as its address is free, then
// the pending rows in their order, then the rows that were held.
void BatchPipeline::fill() {
    while (!ended_ && in_flight_ < std::max(setup_.lanes, 1)) {
        if (take_deferred()) continue;
        if (start_pending_row()) {
            admit(*rows_, false);
            rows_->MoveNext();
            --left_;
        } else if (next_held_ < held_.size()) {
            take_held();
        } else {
            break;
        }
    }
}

// Tells the listeners that the next pending row starts; false, once they have heard that
// none is left.
bool BatchPipeline::start_pending_row() {
    if (pending_over_) return false;
    for (BatchListener* listener : listeners_) listener->row_starting(left_);
    pending_over_ = left_ <= 0;
    return !pending_over_;
}

void BatchPipeline::take_held() {
    const std::unique_ptr<dao::Recordset> row = open_row(held_[next_held_++]);
    // A row that cannot be opened again is gone from the table, and so from the run.
    if (!row) return;
    for (BatchListener* listener : listeners_) listener->row_starting(std::nullopt);
    admit(*row, true);
}

// The first deferred row whose address is free, taken; false when there is none.
bool BatchPipeline::take_deferred() {
    for (auto it = deferred_.begin(); it != deferred_.end(); ++it) {
        if (busy_.contains(it->first)) continue;
        const auto [bookmark, again] = it->second.front();
        it->second.pop_front();
        if (it->second.empty()) deferred_.erase(it);
        if (const auto row = open_row(bookmark)) admit(*row, again);
        return true;
    }
    return false;
}

// A row is ended at once, deferred behind its address, or sent to a lane.
void BatchPipeline::admit(dao::Recordset& row, bool again) {
    auto job = std::make_unique<Job>();
    job->address = text_field(row, col::kIpAddress);
    job->target = Address_Check(job->address);
    job->bookmark = row.Bookmark();
    job->again = again;
    const bool pending = still_pending(row);
    // A row may hold a host name, whose address may change from one survey to the next: it
    // is looked up each time, and a name that is not found leaves the row pending.
    std::string unresolved;
    if (pending && Is_Host_Name(job->address)) {
        const auto& resolve = setup_.services.resolve_host;
        const std::string found = resolve ? resolve(stored_address(job->address)) : "";
        if (!found.empty()) {
            job->target = Address_Check(found);
        } else {
            job->target = stored_address(job->address);
            unresolved = resolve ? "the host name is not known (no DNS or NetBIOS answer); left "
                                   "pending"
                                 : "a host name, and name lookups are off; left pending";
        }
    }
    if (setup_.lanes <= 1) {
        // The window shows every row it comes to, surveyed or not.
        Runs::BatchLane& lane = setup_.own_lane;
        ShownSurvey{lane.shown, lane.window}.reset_display(false, true);
        lane.window.set_text(Field::txtJyoKen, job->address);
        // Normalised from the row itself: the box keeps 15 characters, and a stored address
        // with a blank in front would lose its last digit there.
        lane.target = job->target;
        lane.window.set_text(Field::txtJyoKen, lane.target);
        job->shown = true;
    }
    // A row without an address stays pending: surveying it as this computer would store the
    // wrong machine's facts under it.
    if (!Greater_Than_Blank(job->address)) {
        const HostResult blank{HostOutcome::Unreachable, "no address in the row; left pending"};
        end_row(job->address, job->target, blank, blank.outcome);
    } else if (!pending) {
        end_row(job->address, job->target, {}, HostOutcome::Skipped);
    } else if (!unresolved.empty()) {
        end_row(job->address, job->target, {HostOutcome::Unreachable, unresolved},
                HostOutcome::Unreachable);
    } else if (busy_.contains(job->target)) {
        deferred_[job->target].emplace_back(job->bookmark, again);
    } else {
        // The name the inventory keeps for the host is a candidate for its Kerberos name,
        // noted before the survey reads the others; it counts only if it resolves back, and
        // only a text that could be typed as a host name goes into a service's name.
        // A row that holds a name was reached by that name, as if the operator had typed it.
        if (Is_Host_Name(job->address)) {
            smb::note_host_name(job->target, std::string{stored_address(job->address)});
        }
        const std::string kept{trim_ascii(text_field(row, col::kHostName))};
        if (Is_Host_Name(kept)) smb::note_host_name(job->target, kept);
        busy_.insert(job->target);
        ++in_flight_;
        dispatch(std::move(job));
    }
}

void BatchPipeline::dispatch(std::unique_ptr<Job> job) {
    job->started = std::chrono::steady_clock::now();
    if (lanes_.empty()) {
        run_job(setup_.own_lane, *job);
        std::lock_guard lock{mutex_};
        done_.push_back(std::move(job));
        return;
    }
    {
        std::lock_guard lock{mutex_};
        waiting_.push_back(std::move(job));
    }
    work_.notify_one();
}

// Each lane takes the next waiting host, surveys it and hands it back for storing.
void BatchPipeline::lane_loop(Lane& lane) {
    Runs::BatchLane seat = lane.seat();
    std::unique_lock lock{mutex_};
    for (;;) {
        work_.wait(lock, [this] { return closing_ || !waiting_.empty(); });
        if (waiting_.empty()) return;
        std::unique_ptr<Job> job = std::move(waiting_.front());
        waiting_.pop_front();
        lock.unlock();
        run_job(seat, *job);
        lock.lock();
        done_.push_back(std::move(job));
        finished_.notify_one();
    }
}

// The row is claimed by the lane, never by the batch's thread: a claim may wait (for a flag
// reset that waits in turn for the hosts in flight to be stored), and the hosts in flight
// are stored by the batch's thread.
void BatchPipeline::run_job(Runs::BatchLane& lane, Job& job) {
    if (claims_) {
        const HostResult claimed = claim(job);
        if (!job.claimed) {
            job.unclaimed = claimed;
            return;
        }
    }
    lane.user_mark.clear();
    lane.connection_state = "7";
    if (!job.shown) {
        ShownSurvey{lane.shown, lane.window}.reset_display(false, true);
        lane.window.set_text(Field::txtJyoKen, job.address);
        lane.target = job.target;
        lane.window.set_text(Field::txtJyoKen, lane.target);
    }
    const HostSurvey survey{setup_.services, lane.target};
    job.result = setup_.survey(lane, job.host);
}

// A database that several scanners share hands each row to one of them at a time: the row
// is claimed inside the host's transaction, in a session of the host's own, before the host
// is probed, and stays claimed until its facts and programs are committed.
HostResult BatchPipeline::claim(Job& job) {
    dao::DbStatus opened;
    std::unique_ptr<Session> session = take_session(opened);
    if (!session) return {HostOutcome::NotStored, write_reason(opened) + "; left pending"};
    const dao::DbStatus begun = session->workspace->BeginTrans();
    if (!begun) return {HostOutcome::NotStored, write_reason(begun) + "; left pending"};
    HostResult out{HostOutcome::Skipped, ""};
    std::unique_ptr<dao::Recordset> row;
    opened = session->database->OpenRow(inventory::kSystemInformationTable, job.bookmark, row);
    const dao::DbStatus edited = opened ? row->Edit() : opened;
    if (edited.error == dao::DbError::Busy) {
        out.held_elsewhere = true;
    } else if (edited.error == dao::DbError::NoCurrentRow) {
        // Changed by another scanner since this run began: no longer the row it was.
    } else if (!edited) {
        out = {HostOutcome::NotStored, write_reason(edited) + "; left pending"};
    } else if (still_pending(*row)) {
        job.claimed = std::move(row);
        job.session = std::move(session);
        return {HostOutcome::Stored, ""};
    }
    row.reset();
    session->workspace->Rollback();
    give_back(std::move(session));
    return out;
}

// An idle session, or a new one; none when a new one cannot be opened, and why in `opened`.
std::unique_ptr<BatchPipeline::Session> BatchPipeline::take_session(dao::DbStatus& opened) {
    {
        std::lock_guard lock{mutex_};
        if (!sessions_.empty()) {
            std::unique_ptr<Session> session = std::move(sessions_.back());
            sessions_.pop_back();
            return session;
        }
    }
    auto session = std::make_unique<Session>();
    const std::string& path = setup_.services.database_path;
    opened = setup_.services.engine->CreateWorkspace(path, session->workspace);
    if (opened) opened = session->workspace->OpenDatabase(path, session->database);
    if (!opened) return nullptr;
    return session;
}

void BatchPipeline::give_back(std::unique_ptr<Session> session) {
    if (!session) return;
    std::lock_guard lock{mutex_};
    sessions_.push_back(std::move(session));
}

std::unique_ptr<BatchPipeline::Job> BatchPipeline::wait_done() {
    std::unique_lock lock{mutex_};
    finished_.wait(lock, [this] { return !done_.empty(); });
    std::unique_ptr<Job> job = std::move(done_.front());
    done_.pop_front();
    return job;
}

void BatchPipeline::complete(std::unique_ptr<Job> job) {
    busy_.erase(job->target);
    --in_flight_;
    if (const auto& refused = job->unclaimed) {
        // Another scanner held the row: on the first pass it is tried again at the end. A
        // scanner that died gave its claims up with its session, and the row is pending
        // again by then; a row still held is being stored by a scanner that is alive.
        if (refused->held_elsewhere && !job->again) {
            held_.push_back(job->bookmark);
        } else {
            end_row(job->address, job->target, *refused,
                    refused->held_elsewhere ? HostOutcome::Skipped : refused->outcome, job.get());
        }
        return;
    }
    const HostResult result = job->host.ready ? store(*job) : job->result;
    end_row(job->address, job->target, result, result.outcome, job.get());
    job->claimed.reset();
    if (job->session && !job->host.ready) job->session->workspace->Rollback();
    give_back(std::move(job->session));
}

// Through the host's own session where it was claimed, else through the run's one session.
HostResult BatchPipeline::store(Job& job) {
    std::unique_ptr<dao::Recordset> row, added;
    dao::Database& database = job.session ? *job.session->database : setup_.database;
    dao::Workspace& workspace = job.session ? *job.session->workspace : setup_.workspace;
    dao::DbStatus opened;
    if (!job.session)
        opened = database.OpenRow(inventory::kSystemInformationTable, job.bookmark, row);
    // A set of its own that reads none of the table's rows, whatever the table holds.
    if (opened) opened = database.OpenRow(inventory::kApplicationTable, "", added);
    if (!opened) {
        if (job.session) workspace.Rollback();
        return {HostOutcome::NotStored, write_reason(opened) + "; left pending"};
    }
    return setup_.store(workspace, setup_.moves_kept ? &database : nullptr,
                        job.session ? *job.claimed : *row, *added, job.host,
                        stored_address(job.address), job.session != nullptr);
}

// An ending that stops the run leaves the rows not yet taken pending, each one told.
void BatchPipeline::drain() {
    while (start_pending_row()) {
        not_reached(*rows_);
        rows_->MoveNext();
        --left_;
    }
    for (; next_held_ < held_.size(); ++next_held_) {
        if (const auto row = open_row(held_[next_held_])) not_reached(*row);
    }
    for (const auto& [address, waiting] : deferred_) {
        for (const auto& [bookmark, again] : waiting) {
            if (const auto row = open_row(bookmark)) not_reached(*row);
        }
    }
    deferred_.clear();
    if (ended_) progress();
}

void BatchPipeline::not_reached(dao::Recordset& row) {
    const std::string address = text_field(row, col::kIpAddress);
    end_row(address, stored_address(address),
            {HostOutcome::NotReached, "not surveyed: the batch ended early"},
            HostOutcome::NotReached);
}

void BatchPipeline::end_row(const std::string& address, const std::string& target,
                            const HostResult& result, HostOutcome outcome, const Job* job) {
    HostEnded ended{address, target, outcome, result.reason};
    ended.moved = result.moved;
    if (job != nullptr) {
        if (outcome == HostOutcome::Stored) ended.programs = job->host.programs.size();
        ended.name = job->host.result.facts.text(HostFact::Host_Name);
        ended.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - job->started).count();
    }
    ended_ = ended_ || result.end_batch;
    ++done_rows_;
    for (BatchListener* listener : listeners_) listener->host_ended(ended);
}

void BatchPipeline::progress() {
    for (BatchListener* listener : listeners_) listener->progress(done_rows_, total_, in_flight_);
}

// The row a bookmark names, through the run's session; none when it is gone.
std::unique_ptr<dao::Recordset> BatchPipeline::open_row(const std::string& bookmark) {
    std::unique_ptr<dao::Recordset> row;
    const dao::DbStatus opened =
        setup_.database.OpenRow(inventory::kSystemInformationTable, bookmark, row);
    if (!opened || !row->MoveFirst()) return nullptr;
    return row;
}

}  // namespace sandpiper
