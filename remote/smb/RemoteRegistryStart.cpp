#include "remote/smb/RemoteRegistryStart.h"

namespace sandpiper::smb {

namespace {

using Result = ServiceStartOutcome::Result;

// Win32 codes of the service control manager.
constexpr Status kServiceAlreadyRunning = 1056;
constexpr Status kServiceDoesNotExist = 1060;
constexpr Status kServiceCannotAcceptControl = 1061;
constexpr Status kServiceNotActive = 1062;

std::string describe(Status status) {
    switch (status) {
        case win32::ERROR_ACCESS_DENIED:
            return "access denied";
        case kServiceDoesNotExist:
            return "no such service";
        default:
            return "error " + std::to_string(status);
    }
}

// The manager and service handles of one exchange, closed again however it ends.
class Handles {
  public:
    explicit Handles(SvcctlClient& client) : client_(client) {}
    ~Handles() {
        if (have_service_) client_.close(service);
        if (have_manager_) client_.close(manager_);
    }
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;

    Status open(std::uint32_t access) {
        Status s = client_.open_sc_manager(svcctl::kScManagerConnect, manager_);
        if (s != win32::ERROR_SUCCESS) return s;
        have_manager_ = true;
        s = client_.open_service(manager_, kRemoteRegistryService, access, service);
        have_service_ = s == win32::ERROR_SUCCESS;
        return s;
    }

    svcctl::Handle service{};

  private:
    SvcctlClient& client_;
    svcctl::Handle manager_{};
    bool have_manager_ = false;
    bool have_service_ = false;
};

void pause_for(const ServiceStartOptions& options, std::chrono::milliseconds interval) {
    if (options.sleep) {
        options.sleep(interval);
    } else {
        system_sleep(interval);
    }
}

// Asks for the state until `settled` holds for it or the wait is over; false then, or when the
// state cannot be read.
template <typename Settled>
bool wait_for_state(SvcctlClient& client, const svcctl::Handle& service, Settled&& settled,
                    const ServiceStartOptions& options) {
    const auto now = [&options] { return options.clock ? options.clock() : system_clock_now(); };
    const auto until = now() + options.running_wait;
    while (true) {
        svcctl::ServiceStatus status;
        if (client.query_status(service, status) != win32::ERROR_SUCCESS) return false;
        if (settled(status.current_state)) return true;
        const auto left = until - now();
        if (left <= std::chrono::steady_clock::duration::zero()) return false;
        pause_for(options, std::min(options.poll_interval,
                                    std::chrono::ceil<std::chrono::milliseconds>(left)));
    }
}

bool wait_for_state(SvcctlClient& client, const svcctl::Handle& service, std::uint32_t wanted,
                    const ServiceStartOptions& options) {
    return wait_for_state(
        client, service, [wanted](std::uint32_t state) { return state == wanted; }, options);
}

std::string start_type_name(std::uint32_t start_type) {
    switch (start_type) {
        case svcctl::kAutoStart:
            return "Automatic";
        case svcctl::kDemandStart:
            return "Manual";
        case svcctl::kDisabled:
            return "Disabled";
        default:
            return "start type " + std::to_string(start_type);
    }
}

// What came of an undo: the part of the change still in place, the first failure, and
// whether that failure was a call the host never answered (and which).
struct Undone {
    ServiceChange left;
    Status error = win32::ERROR_SUCCESS;
    bool unanswered = false;
    std::string what_failed;
};

Undone undo(SvcctlClient& client, const svcctl::Handle& service, const ServiceChange& change) {
    Undone u;
    const auto failed = [&](Status s, std::string what) {
        if (u.error != win32::ERROR_SUCCESS) return;
        u.error = s;
        u.unanswered = client.broken();
        u.what_failed = std::move(what);
    };
    if (change.started) {
        svcctl::ServiceStatus status;
        const Status s = client.control(service, svcctl::kControlStop, status);
        if (s != win32::ERROR_SUCCESS && s != kServiceNotActive) {
            u.left.started = true;
            failed(s, "the stop");
        }
    }
    if (change.previous_start_type) {
        const Status s = client.change_start_type(service, *change.previous_start_type);
        if (s != win32::ERROR_SUCCESS) {
            u.left.previous_start_type = change.previous_start_type;
            failed(s, "the change back to " + start_type_name(*change.previous_start_type));
        }
    }
    u.left.unanswered = change.unanswered && u.left.any();
    return u;
}

std::string what_was_done(const std::string& host, const ServiceChange& change) {
    const std::string service_on = "Remote Registry on " + host;
    if (change.unanswered && change.started && change.previous_start_type)
        return "set " + service_on + " to Manual and sent it a start that was not answered";
    if (change.unanswered && change.started)
        return "sent " + service_on + " a start that was not answered";
    if (change.unanswered)
        return "sent " + service_on + " a change to Manual that was not answered";
    if (change.started && change.previous_start_type)
        return "enabled and started Remote Registry on " + host;
    if (change.started) return "started Remote Registry on " + host;
    return "set Remote Registry on " + host + " to Manual";
}

// The state an undo that was not answered may have left the host in.
std::string may_still_be(const std::string& host, const ServiceChange& left,
                         const std::string& what_failed) {
    std::string state;
    if (left.started) state = "running";
    if (left.previous_start_type)
        state += (state.empty() ? "" : " and ") + std::string("set to Manual");
    return "Remote Registry on " + host + " may still be " + state + ": " + what_failed;
}

// A change that was sent and whose answer never came: the client can send nothing more, so
// it stays recorded for the undo over a session of its own.
std::string not_answered(const std::string& host, std::string_view what) {
    return "the service manager of " + host + " did not answer " + std::string(what) +
           "; it is undone after the survey";
}

ServiceStartOutcome outcome(Result result, std::string note = {}) {
    return ServiceStartOutcome{result, std::move(note)};
}

}  // namespace

ServiceChange combined(const ServiceChange& outstanding, const ServiceChange& latest) {
    if (!outstanding.any()) return latest;
    ServiceChange c;
    c.started = outstanding.started || latest.started;
    c.previous_start_type = outstanding.previous_start_type ? outstanding.previous_start_type
                                                            : latest.previous_start_type;
    c.unanswered = outstanding.unanswered || latest.unanswered;
    return c;
}

namespace {

using Record = std::function<void(const ServiceChange&)>;

// Brings the service to a state it can be started from: nothing, when it is stopped (or has
// just stopped); otherwise the outcome, with nothing recorded.
std::optional<ServiceStartOutcome> settle_before_start(SvcctlClient& client, Handles& handles,
                                                       const std::string& service_on,
                                                       const std::string& wait_text,
                                                       const ServiceStartOptions& options) {
    svcctl::ServiceStatus status;
    if (const Status s = client.query_status(handles.service, status); s != win32::ERROR_SUCCESS)
        return outcome(Result::Refused,
                       "could not ask " + service_on + " its state (" + describe(s) + ")");
    switch (status.current_state) {
        case svcctl::kRunning:
            return outcome(Result::AlreadyRunning);
        case svcctl::kStartPending:
            // Someone else is starting it: it is theirs to stop, so nothing is recorded.
            if (wait_for_state(client, handles.service, svcctl::kRunning, options))
                return outcome(Result::AlreadyRunning);
            return outcome(Result::NotRunning,
                           service_on + " did not reach RUNNING within " + wait_text);
        case svcctl::kStopPending:
            if (!wait_for_state(client, handles.service, svcctl::kStopped, options))
                return outcome(Result::Refused, service_on + " is stopping and did not stop");
            return std::nullopt;
        case svcctl::kStopped:
            return std::nullopt;
        default:
            return outcome(Result::Refused,
                           service_on + " is in state " + std::to_string(status.current_state));
    }
}

// A disabled service is set to Manual when the options allow it, the change recorded before
// it is sent; nothing when it may be started now, else the outcome.
std::optional<ServiceStartOutcome> allow_start(SvcctlClient& client, Handles& handles,
                                               const std::string& host,
                                               const std::string& service_on,
                                               const ServiceStartOptions& options,
                                               ServiceChange& change, const Record& record) {
    svcctl::ServiceConfig config;
    if (const Status s = client.query_config(handles.service, config); s != win32::ERROR_SUCCESS)
        return outcome(Result::Refused, "could not read the configuration of " + service_on + " (" +
                                            describe(s) + ")");
    if (config.start_type != svcctl::kDisabled) return std::nullopt;
    if (!options.allow_enable)
        return outcome(Result::Disabled,
                       "Remote Registry is disabled on " + host +
                           "; SANDPIPER_REMOTE_REGISTRY=enable lets Sandpiper enable it for "
                           "the survey");
    // Recorded before it is sent: a reply that is lost must still leave it to be undone.
    change.previous_start_type = config.start_type;
    change.unanswered = true;
    record(change);
    const Status s = client.change_start_type(handles.service, svcctl::kDemandStart);
    if (client.broken())
        return outcome(Result::Refused,
                       not_answered(host, "the change of Remote Registry to Manual"));
    if (s != win32::ERROR_SUCCESS) {
        record(ServiceChange{});
        return outcome(Result::Refused,
                       "could not set " + service_on + " to Manual (" + describe(s) + ")");
    }
    change.unanswered = false;
    record(change);
    return std::nullopt;
}

// Starts the service and waits for RUNNING; one that does not get there is undone again.
ServiceStartOutcome start_and_wait(SvcctlClient& client, Handles& handles, const std::string& host,
                                   const std::string& service_on, const std::string& wait_text,
                                   const ServiceStartOptions& options, ServiceChange change,
                                   const Record& record) {
    change.started = true;
    change.unanswered = true;
    record(change);
    const Status started = client.start(handles.service);
    if (client.broken())
        return outcome(Result::Refused, not_answered(host, "the start of Remote Registry"));
    change.unanswered = false;
    if (started != win32::ERROR_SUCCESS) {
        // Already running: someone else started it, and it is theirs to stop.
        change.started = false;
        if (started != kServiceAlreadyRunning) {
            record(undo(client, handles.service, change).left);
            return outcome(Result::Refused,
                           "could not start " + service_on + " (" + describe(started) + ")");
        }
    }
    record(change);
    if (wait_for_state(client, handles.service, svcctl::kRunning, options))
        return outcome(Result::Started);
    if (client.broken())
        return outcome(Result::NotRunning,
                       not_answered(host, "the state of Remote Registry after its start"));

    const Undone undone = undo(client, handles.service, change);
    record(undone.left);
    std::string note = service_on + " did not reach RUNNING within " + wait_text;
    if (undone.unanswered) {
        note += "; " + undone.what_failed + " was not answered, and it is undone after the survey";
    } else if (change.any()) {
        note += undone.left.any() ? "; could not undo the start (" + describe(undone.error) + ")"
                                  : "; stopped and set back again";
    }
    return outcome(Result::NotRunning, std::move(note));
}

}  // namespace

ServiceStartOutcome start_remote_registry(SvcctlClient& client, const std::string& host,
                                          const ServiceStartOptions& options,
                                          const std::function<void(const ServiceChange&)>& record) {
    const std::string service_on = "Remote Registry on " + host;
    Handles handles{client};
    const std::uint32_t access = svcctl::kServiceQueryStatus | svcctl::kServiceQueryConfig |
                                 svcctl::kServiceStart | svcctl::kServiceStop |
                                 (options.allow_enable ? svcctl::kServiceChangeConfig : 0);
    if (const Status s = handles.open(access); s != win32::ERROR_SUCCESS)
        return outcome(Result::Refused, "could not open " + service_on + " (" + describe(s) + ")");
    const std::string wait_text = std::to_string(options.running_wait.count() / 1000) + " s";
    if (auto settled = settle_before_start(client, handles, service_on, wait_text, options))
        return std::move(*settled);
    ServiceChange change;
    if (auto refused = allow_start(client, handles, host, service_on, options, change, record))
        return std::move(*refused);
    return start_and_wait(client, handles, host, service_on, wait_text, options, change, record);
}

std::string restore_remote_registry(SvcctlClient& client, const std::string& host,
                                    const ServiceChange& change,
                                    const ServiceStartOptions& options) {
    if (!change.any()) return {};
    Handles handles{client};
    const std::uint32_t access = svcctl::kServiceQueryStatus |
                                 (change.started ? svcctl::kServiceStop : 0) |
                                 (change.previous_start_type ? svcctl::kServiceChangeConfig : 0);
    if (const Status s = handles.open(access); s != win32::ERROR_SUCCESS) {
        if (client.broken())
            return may_still_be(host, change, "the service manager stopped answering");
        return unrestored_note(host, change, s);
    }
    Undone undone = undo(client, handles.service, change);
    if (undone.left.started && undone.error == kServiceCannotAcceptControl) {
        // A start whose answer came late may still be under way, and a starting service takes
        // no stop: it is given the running wait to settle, and stopped then.
        wait_for_state(
            client, handles.service,
            [](std::uint32_t state) { return state != svcctl::kStartPending; }, options);
        undone = undo(client, handles.service, undone.left);
    }
    if (undone.left.any()) {
        if (undone.unanswered)
            return may_still_be(host, undone.left, undone.what_failed + " was not answered");
        return unrestored_note(host, change, undone.error);
    }
    return what_was_done(host, change) + "; restored after the survey";
}

std::string unrestored_note(const std::string& host, const ServiceChange& change, Status status) {
    return what_was_done(host, change) + "; could not restore it after the survey (" +
           describe(status) + ")";
}

}  // namespace sandpiper::smb
