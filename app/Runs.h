#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/BatchReport.h"
#include "app/RunServices.h"
#include "app/SurveyResult.h"
#include "app/Window.h"
#include "db/Dao.h"

namespace sandpiper {

struct HostEnded;

class SoftwareInventory;

// The runs that the window's buttons start, and the window-level state they share for the
// whole program run: the target address, the connection state of the last port test, the
// batch's user mark and host name slot, the database slots of the directory lookup and the
// batch, and the software inventory. Form1, sandpiper-cli's headless window and the tests
// drive the same object.
class Runs {
  public:
    Runs(Window& window, RunServices services);
    ~Runs();
    Runs(const Runs&) = delete;
    Runs& operator=(const Runs&) = delete;

    // Binds the five run buttons of a window that dispatches clicks through `on_click`.
    // Command5 is the window's own: Form1 ends the program itself; a headless window binds
    // it to Exit.
    template <typename ClickBinder>
    void bind_buttons(ClickBinder&& on_click) {
        on_click(Button::Command1, [this] { Search_Run(); });
        on_click(Button::cmdCopy, [this] { Copy_Summary(); });
        on_click(Button::Command2, [this] { Clear_Run(); });
        on_click(Button::Command3, [this] { Batch_Update(); });
        on_click(Button::Command4, [this] { Flag_Reset(); });
    }

    // Command1: survey the host typed in the address box, or this computer when it is blank.
    void Search_Run();
    // cmdCopy: the summary of what the window shows, onto the clipboard.
    void Copy_Summary();
    // Command2: empty the window and forget the target.
    void Clear_Run();
    // Command3: survey every pending host of the inventory database.
    void Batch_Update();
    // Command4: start a new inventory cycle.
    void Flag_Reset();
    // Command5 of a headless window: end the program at once.
    void Exit();

    const std::string& TargetAddress() const { return TargetAddress_; }
    // What the window shows of the last host surveyed on it: its facts and programs.
    const SurveyResult& shown_survey() const { return shown_; }
    const std::string& connection_state() const { return connection_state_; }
    // The tally of the last batch run.
    const BatchReport& last_batch() const { return last_batch_; }
    // The batch run in progress as it stands, for a batch given up half-way: whether one is
    // (its final messages not yet shown), its tally with every row not yet ended counted not
    // reached, and the addresses of those rows as the rows hold them, in the rows' order.
    // Safe from any thread.
    struct BatchSoFar {
        bool running = false;
        BatchReport report;
        std::vector<std::string> not_ended;
    };
    BatchSoFar batch_so_far() const;
    // Whether the last search's connection broke after the connect, so that what it shows
    // may be incomplete.
    bool last_survey_broken() const { return last_survey_broken_; }
    // Whether the last flag reset changed the database (false: refused, cancelled, failed;
    // nothing changed), and whether the database could not be used at all.
    bool last_reset_done() const { return last_reset_done_; }
    bool last_reset_unusable() const { return last_reset_unusable_; }

  private:
    friend class BatchPipeline;
    struct BatchTables;
    struct BatchLane;
    struct SurveyedHost;
    // The survey of a batch host, from its echo to its program list, on `lane`'s window and
    // walk; `host` gets what is to be stored when it comes back ready.
    HostResult Survey_Batch_Host(BatchLane& lane, SurveyedHost& host);
    // The echo, the port test and the adapter query of a batch host: nothing when it answered
    // as a Windows PC, `adapter` then holding its adapter address.
    std::optional<HostResult> Reach_Batch_Host(BatchLane& lane, std::string& adapter);
    // The facts of a batch host into `shown`: nothing when every probe could run.
    std::optional<HostResult> Probe_Batch_Host(BatchLane& lane, ShownSurvey& shown);
    // A host that answered but was not surveyed: broken when its connection was lost after
    // the connect, refused otherwise, with `fallback` when the connection said no more.
    HostResult Not_Surveyed(const std::string& target, const std::string& fallback);
    // Stores a surveyed host: its row's facts, flag and date and every program of it, in one
    // transaction of `workspace` (begun already when the row was claimed in it).
    // When a different PC answered than the row was stored from, the result says so, and
    // `moves` (where the inventory keeps them) gets the note in the same transaction.
    HostResult Store_Batch_Host(dao::Workspace& workspace, dao::Database* moves,
                                dao::Recordset& row, dao::Recordset& programs,
                                const SurveyedHost& host, const std::string& target,
                                const std::string& Run_Date, bool claimed);
    // The steps of Batch_Update: its start, which gives Run_Date; the database's tables;
    // the pending rows, up to services_.batch_jobs at a time; its end.
    std::string begin_batch();
    void open_batch(BatchTables& tables);
    void survey_pending_rows(dao::Recordset& rows, std::int64_t total, const std::string& Run_Date);
    void end_batch(std::string_view japanese);
    // Whether the inventory keeps the notes of the PCs that moved, its table made if missing.
    bool keep_moves();
    // Why the database cannot serve the batch or the flag reset, for standard error and,
    // in `japanese`, for the window's message; empty when it can.
    std::string unusable_database(dao::Database* database, const dao::DbStatus& opened,
                                  bool programs_too, std::string_view& japanese);
    HostReport host_report();
    void report_host(std::string_view reason);
    // The rows of a batch about to start, each unended until tally counts it.
    void batch_rows(dao::Recordset& rows, std::int64_t count);
    // Counts how one row of the batch ended.
    void tally(const HostEnded& ended);
    void Local_Survey();
    void User_Lookup();
    void Close_Database_Slots();
    EventPump pump();

    Window& window_;
    RunServices services_;
    // The result the window shows; the runs write it through view(), never the window alone.
    SurveyResult shown_;
    ShownSurvey view() { return ShownSurvey{shown_, window_}; }
    std::unique_ptr<SoftwareInventory> inventory_;

    std::string TargetAddress_;
    std::string connection_state_;
    std::string UserKeyMark_;
    std::string HostNameSlot_;
    BatchReport last_batch_;
    // Guards last_batch_'s counts and unended_ while a batch runs: batch_so_far may read
    // them from another thread.
    mutable std::mutex tally_mutex_;
    // The rows of the batch not yet counted: by address as surveyed, each with its order
    // and its address as the row holds it.
    std::multimap<std::string, std::pair<std::int64_t, std::string>, std::less<>> unended_;
    bool batch_running_ = false;
    bool last_survey_broken_ = false;
    bool last_reset_done_ = false;
    bool last_reset_unusable_ = false;
    // Shared by the directory lookup, which leaves its database open, and the batch update,
    // which closes both at its end.
    dao::Workspace* workspace_ = nullptr;
    std::unique_ptr<dao::Database> database_;
};

}  // namespace sandpiper
