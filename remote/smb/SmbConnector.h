#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "remote/RegistryRoot.h"
#include "remote/smb/Credentials.h"
#include "remote/smb/HostSession.h"

namespace sandpiper::smb {

struct SmbConnectorOptions {
    HostSessionOptions host;
    // A session no root has used for this long is logged off.
    std::chrono::milliseconds idle_close{5000};
    // After a failed connect or a connection lost, connects to that host fail at once for
    // this long with the same status, so a dead host costs one time-out per walk.
    std::chrono::milliseconds failure_hold{5000};
    // Closes idle sessions from a thread of its own; without it they close on the next
    // connect or close_idle().
    bool idle_thread = true;
    // The asker of make_smb_connector offers the operator's cached Kerberos ticket itself
    // (the window's login dialog), so that the cache is not taken for the account unasked.
    bool asker_offers_ticket = false;
};

// Remote HKEY_LOCAL_MACHINE over SMB2/3 and winreg. One authenticated session and binding
// per host is shared by every root handed out for it while it lives; its first connect costs
// one OpenLocalMachine on it, and later ones share that handle. Several hosts may be connected at
// once: nothing waits on a host with the pool locked (a session is opened, its predefined key
// opened and an idle one logged off with the pool let go), and a second connect to a host whose
// session is being opened waits for that one.
class SmbConnector final : public RemoteConnector {
  public:
    SmbConnector(std::shared_ptr<CredentialsSource> credentials, SmbConnectorOptions options = {});
    ~SmbConnector() override;
    SmbConnector(const SmbConnector&) = delete;
    SmbConnector& operator=(const SmbConnector&) = delete;

    Status connect(std::string_view host, std::shared_ptr<RegistryRoot>& root) override;
    Status connect_users(std::string_view host, std::shared_ptr<RegistryRoot>& root) override;
    // A Remote Registry service started (or enabled) for a host's survey is stopped (or set
    // back) here, over a session of its own, whatever became of the survey.
    std::vector<std::string> end_survey(std::string_view host) override;
    std::vector<std::string> end_all_surveys() override;

    // The latest report on `host` since forget_report(host): why a connect failed, whether
    // an open session broke (and why), and the notes added for it.
    HostReport report(std::string_view host) const override;
    // Starts a new report for `host`, and with it a new survey: a session of it that broke
    // is dropped, so the next connect opens a fresh one, and the host's deadline (the
    // options' host_timeout) starts again at that connect.
    void forget_report(std::string_view host) override;
    // Adds a line the operator should read about `host` (something done on it, say).
    void add_note(std::string_view host, std::string note);
    // Gives up the session of `host` as broken, with `reason` for its report; every root on
    // it fails from now. Without a session, the report alone says so.
    void mark_broken(std::string_view host, Status status, std::string reason);

    // Logs off the sessions idle for longer than the option says.
    void close_idle();

    struct Stats {
        std::uint64_t sessions_opened = 0;
        std::uint64_t round_trips = 0;  // SMB exchanges on sessions now open or closed
        std::size_t sessions_open = 0;
    };
    Stats stats() const;
    // The message the credentials source gave when it had no account, for the operator.
    std::string credentials_message() const;
    // The credentials file looked for and not found, while there is no account; else empty.
    std::string missing_credentials_file() const;
    // A new run begins: an account asked for that was cancelled or refused may be asked for
    // once more, or, in an `unattended` run, only one that was cancelled.
    void begin_run(bool unattended) override;

  private:
    struct Hold {
        TimePoint until;
        Status status;
        std::string reason;
        // The account generation of a refusal: a new account is tried at once.
        std::uint64_t account = 0;
        // The host broke the connection rather than refused it.
        bool broken = false;
    };
    using OpenPredefined = Status (HostSession::*)(winreg::Handle&);
    Status connect_predefined(std::string_view host, OpenPredefined open,
                              std::shared_ptr<RegistryRoot>& root);
    // A host past its deadline: its session is given up, and its connects fail.
    Status give_up_host_locked(const std::string& host,
                               std::vector<std::shared_ptr<HostSession>>& closing);
    // The status a failure hold of `host` still gives, or 0 once it is over.
    Status held_status_locked(const std::string& host, TimePoint at, std::uint64_t generation);
    // When a connect began, the host's deadline, and the account generation it used.
    struct Opening {
        TimePoint at;
        TimePoint deadline;
        std::uint64_t generation = 0;
    };
    // Opens a new session of `host` with the pool let go meanwhile; a failure is held.
    Status open_session_locked(std::unique_lock<std::mutex>& lock, const std::string& host,
                               const Credentials& account, const Opening& opening,
                               std::shared_ptr<HostSession>& session);
    // Opens the predefined key on `session`, with the pool let go; a session that broke
    // meanwhile leaves the pool.
    Status open_root_locked(std::unique_lock<std::mutex>& lock, const std::string& host,
                            const std::shared_ptr<HostSession>& session, OpenPredefined open,
                            std::shared_ptr<RegistryRoot>& root);
    // The time a host's survey may still spend on remote calls, shared by all its sessions.
    struct Budget {
        TimePoint deadline;
        TimePoint last_connect;
    };
    using Sessions = std::map<std::string, std::shared_ptr<HostSession>>;
    void reap_locked(std::vector<std::shared_ptr<HostSession>>& closing);
    // A session that broke: its failure goes into the host's report, and the host is held
    // like a failed connect.
    void hold_broken_locked(const std::string& host, const HostSession& session, TimePoint at);
    // Logs off the sessions in `closing`: on the connector's thread when it runs, else here
    // with the pool unlocked meanwhile. `closing` is empty afterwards.
    void retire_locked(std::vector<std::shared_ptr<HostSession>>& closing);
    // Takes a session out of the pool, counting its round trips; `it` moves to the next one.
    std::shared_ptr<HostSession> take_session_locked(Sessions::iterator& it);
    TimePoint now() const { return options_.host.clock(); }
    void idle_loop();
    ServiceEvents service_events(const std::string& host);
    // Undoes the recorded change of `host`, if any, and adds its note to `notes`.
    void restore(const std::string& host, const ServiceChange& change,
                 std::vector<std::string>& notes);

    std::shared_ptr<CredentialsSource> credentials_;
    SmbConnectorOptions options_;
    mutable std::mutex mutex_;
    Sessions sessions_;
    // Hosts whose session is being opened, and the signal that one of them has been.
    std::set<std::string, std::less<>> opening_;
    std::condition_variable opened_;
    // Taken out of the pool, for the connector's thread to log off.
    std::vector<std::shared_ptr<HostSession>> retiring_;
    std::map<std::string, Hold> holds_;
    std::map<std::string, HostReport, std::less<>> reports_;
    std::map<std::string, Budget, std::less<>> budgets_;
    std::string credentials_message_;
    std::uint64_t sessions_opened_ = 0;
    std::uint64_t closed_round_trips_ = 0;

    // What connects changed on each host's services, and the account that made the changes;
    // a lock of its own, so that the end of a survey never waits on a connect in progress.
    mutable std::mutex changes_mutex_;
    std::map<std::string, ServiceChange> changes_;
    std::optional<Credentials> account_;

    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread idle_thread_;
};

// The connector the programs use: the account from the authentication file at
// `credentials_path`, else from `asker`, asked at most once per run (see begin_run); this
// machine's host name as the NTLM workstation unless `options` names one.
std::shared_ptr<SmbConnector> make_smb_connector(std::string credentials_path,
                                                 CredentialsAsker asker,
                                                 SmbConnectorOptions options = {});

}  // namespace sandpiper::smb
