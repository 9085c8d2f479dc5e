#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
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
#include "app/BatchReport.h"
#include "app/RunServices.h"
#include "db/Dao.h"

namespace sandpiper {

// How one row of a batch ended.
struct HostEnded {
    std::string address;  // as the row holds it
    std::string target;   // as it is surveyed
    HostOutcome outcome = HostOutcome::Stored;
    // For the operator, without the address; empty when there is nothing to say.
    std::string reason;
    std::size_t programs = 0;  // program rows stored with the host
    double seconds = 0;        // from a lane taking the row to its end
    std::string name = {};     // the host name its registry gave; empty when none was read
    // A different PC answered than the one the row was stored from; it was stored all the same.
    std::optional<HostMove> moved = {};
};

// The host a row's line names: its address as surveyed, and a host name the row holds
// with the address it resolved to ("pc-sales01 (10.0.0.5)").
std::string host_label(const HostEnded& ended);

// Whoever follows a batch as it goes: the tally, the window's counters, the command line's
// lines and progress. Called on the thread that runs the batch, one call at a time.
class BatchListener {
  public:
    virtual ~BatchListener() = default;
    // A row is about to be taken: `remaining` rows of the first pass are not yet started,
    // this one included, 0 once none is left; nullopt for a held row taken again.
    virtual void row_starting(std::optional<std::int64_t> /*remaining*/) {}
    virtual void host_ended(const HostEnded& /*ended*/) {}
    // Once the free lanes have been given their rows: rows ended of `total`, hosts in flight.
    virtual void progress(std::int64_t /*done*/, std::int64_t /*total*/, int /*in_flight*/) {}
};

// One batch run over the pending rows: the rows in their order, then the rows another
// scanner held; up to N lanes surveying at once; each surveyed host claimed (on a database
// that claims rows) and stored whole; every row's end told to the listeners. One lane is the
// window's run: it surveys on the caller's thread, on the window and state it is given, one
// row after the other. Two rows of one address are never in flight at once.
class BatchPipeline {
  public:
    using Survey = std::function<HostResult(Runs::BatchLane& lane, Runs::SurveyedHost& host)>;
    // `moves`: where the note of a different PC answering goes, or none when the inventory
    // keeps no such notes; `target`: the address the programs are stored under.
    using Store = std::function<HostResult(dao::Workspace& workspace, dao::Database* moves,
                                           dao::Recordset& row, dao::Recordset& programs,
                                           const Runs::SurveyedHost& host,
                                           const std::string& target, bool claimed)>;
    struct Setup {
        const RunServices& services;
        // The run's own session: it reads the rows and, where rows are not claimed, stores
        // every host, which so serialises the stores.
        dao::Workspace& workspace;
        dao::Database& database;
        int lanes = 1;
        // The one lane's window and state; lanes beyond one have their own, out of sight.
        Runs::BatchLane own_lane;
        Survey survey;
        Store store;
        // The inventory has Host_Moves, for the notes of the PCs that moved.
        bool moves_kept = false;
    };

    explicit BatchPipeline(Setup setup);
    ~BatchPipeline();
    BatchPipeline(const BatchPipeline&) = delete;
    BatchPipeline& operator=(const BatchPipeline&) = delete;

    // Listeners are told in the order they subscribed; each must outlive run().
    void subscribe(BatchListener& listener) { listeners_.push_back(&listener); }
    // Surveys the `total` rows of `rows`, which stands on the first of them.
    void run(dao::Recordset& rows, std::int64_t total);

  private:
    // A session of a shared database of its own, in which one host at a time is claimed and
    // stored.
    struct Session {
        std::unique_ptr<dao::Workspace> workspace;
        std::unique_ptr<dao::Database> database;
    };
    struct Job {
        std::string address, target, bookmark;
        bool again = false;  // a row another scanner held on the first pass
        bool shown = false;  // already on the one lane's window
        std::chrono::steady_clock::time_point started;
        std::unique_ptr<Session> session;
        std::unique_ptr<dao::Recordset> claimed;
        // Set when the row was to be claimed and was not: why, and the host is not surveyed.
        std::optional<HostResult> unclaimed;
        HostResult result;
        Runs::SurveyedHost host;
    };
    struct Lane;

    void start_lanes(std::int64_t total);
    void stop_lanes();
    void fill();
    bool start_pending_row();
    void take_held();
    bool take_deferred();
    void admit(dao::Recordset& row, bool again);
    void dispatch(std::unique_ptr<Job> job);
    void lane_loop(Lane& lane);
    void run_job(Runs::BatchLane& lane, Job& job);
    HostResult claim(Job& job);
    std::unique_ptr<Session> take_session(dao::DbStatus& opened);
    void give_back(std::unique_ptr<Session> session);
    std::unique_ptr<Job> wait_done();
    void complete(std::unique_ptr<Job> job);
    HostResult store(Job& job);
    void drain();
    void not_reached(dao::Recordset& row);
    void end_row(const std::string& address, const std::string& target, const HostResult& result,
                 HostOutcome outcome, const Job* job = nullptr);
    void progress();
    std::unique_ptr<dao::Recordset> open_row(const std::string& bookmark);

    Setup setup_;
    bool claims_ = false;
    std::vector<BatchListener*> listeners_;

    // The row source, read and changed on the batch's thread alone.
    dao::Recordset* rows_ = nullptr;
    std::int64_t total_ = 0, left_ = 0, done_rows_ = 0;
    bool pending_over_ = false;
    bool ended_ = false;
    int in_flight_ = 0;
    // The hosts in flight, by the address surveyed.
    std::set<std::string, std::less<>> busy_;
    std::vector<std::string> held_;  // rows another scanner held when this run came by
    std::size_t next_held_ = 0;
    // Rows met while another row of their address was in flight, by that address and in
    // their order, with whether they were met on the pass over the held rows.
    std::map<std::string, std::deque<std::pair<std::string, bool>>, std::less<>> deferred_;

    // What the batch's thread and the lanes share.
    std::mutex mutex_;
    std::condition_variable work_, finished_;
    std::deque<std::unique_ptr<Job>> waiting_, done_;
    std::vector<std::unique_ptr<Session>> sessions_;  // idle ones
    bool closing_ = false;
    std::vector<std::unique_ptr<Lane>> lanes_;
    std::vector<std::thread> threads_;
};

}  // namespace sandpiper
