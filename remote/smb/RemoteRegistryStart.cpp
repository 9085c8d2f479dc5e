#include "remote/smb/RemoteRegistryStart.h"

#include "remote/EnvironmentSwitch.h"

namespace sandpiper::smb {

namespace {

using Result = ServiceStartOutcome::Result;

// Win32 codes of the service control manager.
constexpr Status kServiceAlreadyRunning = 1056;
constexpr Status kServiceDoesNotExist = 1060;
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

// Asks for the state until it is `wanted` or the wait is over; false then, or when the
// state cannot be read.
bool wait_for_state(SvcctlClient& client, const svcctl::Handle& service, std::uint32_t wanted,
                    const ServiceStartOptions& options) {
    const auto now = [&options] { return options.clock ? options.clock() : system_clock_now(); };
    const auto until = now() + options.running_wait;
    while (true) {
        svcctl::ServiceStatus status;
        if (client.query_status(service, status) != win32::ERROR_SUCCESS) return false;
        if (status.current_state == wanted) return true;
        const auto left = until - now();
        if (left <= std::chrono::steady_clock::duration::zero()) return false;
        pause_for(options, std::min(options.poll_interval,
                                    std::chrono::ceil<std::chrono::milliseconds>(left)));
    }
}

// Undoes what `change` says over an open service handle; gives what could not be undone,
// and in `error` the first failure.
ServiceChange undo(SvcctlClient& client, const svcctl::Handle& service, const ServiceChange& change,
                   Status& error) {
    ServiceChange left;
    error = win32::ERROR_SUCCESS;
    if (change.started) {
        svcctl::ServiceStatus status;
        const Status s = client.control(service, svcctl::kControlStop, status);
        if (s != win32::ERROR_SUCCESS && s != kServiceNotActive) {
            left.started = true;
            error = s;
        }
    }
    if (change.previous_start_type) {
        const Status s = client.change_start_type(service, *change.previous_start_type);
        if (s != win32::ERROR_SUCCESS) {
            left.previous_start_type = change.previous_start_type;
            if (error == win32::ERROR_SUCCESS) error = s;
        }
    }
    return left;
}

std::string what_was_done(const std::string& host, const ServiceChange& change) {
    if (change.started && change.previous_start_type)
        return "enabled and started Remote Registry on " + host;
    if (change.started) return "started Remote Registry on " + host;
    return "set Remote Registry on " + host + " to Manual";
}

ServiceStartOutcome outcome(Result result, std::string note = {}) {
    return ServiceStartOutcome{result, std::move(note)};
}

}  // namespace

bool remote_registry_enable_from_environment(std::string& warning) {
    return switch_from_environment("SANDPIPER_REMOTE_REGISTRY", "enable",
                                   "a disabled Remote Registry service is left disabled", warning);
}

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

    svcctl::ServiceStatus status;
    if (const Status s = client.query_status(handles.service, status); s != win32::ERROR_SUCCESS)
        return outcome(Result::Refused,
                       "could not ask " + service_on + " its state (" + describe(s) + ")");
    const std::string wait_text = std::to_string(options.running_wait.count() / 1000) + " s";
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
            break;
        case svcctl::kStopped:
            break;
        default:
            return outcome(Result::Refused,
                           service_on + " is in state " + std::to_string(status.current_state));
    }

    svcctl::ServiceConfig config;
    if (const Status s = client.query_config(handles.service, config); s != win32::ERROR_SUCCESS)
        return outcome(Result::Refused, "could not read the configuration of " + service_on + " (" +
                                            describe(s) + ")");
    ServiceChange change;
    if (config.start_type == svcctl::kDisabled) {
        if (!options.allow_enable)
            return outcome(Result::Disabled,
                           "Remote Registry is disabled on " + host +
                               "; SANDPIPER_REMOTE_REGISTRY=enable lets Sandpiper enable it for "
                               "the survey");
        if (const Status s = client.change_start_type(handles.service, svcctl::kDemandStart);
            s != win32::ERROR_SUCCESS)
            return outcome(Result::Refused,
                           "could not set " + service_on + " to Manual (" + describe(s) + ")");
        change.previous_start_type = config.start_type;
        record(change);
    }

    const Status started = client.start(handles.service);
    if (started == win32::ERROR_SUCCESS) {
        change.started = true;
        record(change);
    } else if (started != kServiceAlreadyRunning) {
        Status error = win32::ERROR_SUCCESS;
        record(undo(client, handles.service, change, error));
        return outcome(Result::Refused,
                       "could not start " + service_on + " (" + describe(started) + ")");
    }
    if (wait_for_state(client, handles.service, svcctl::kRunning, options))
        return outcome(Result::Started);

    Status error = win32::ERROR_SUCCESS;
    const ServiceChange left = undo(client, handles.service, change, error);
    record(left);
    std::string note = service_on + " did not reach RUNNING within " + wait_text;
    if (change.any())
        note += left.any() ? "; could not undo the start (" + describe(error) + ")"
                           : "; stopped and set back again";
    return outcome(Result::NotRunning, std::move(note));
}

std::string restore_remote_registry(SvcctlClient& client, const std::string& host,
                                    const ServiceChange& change) {
    if (!change.any()) return {};
    Handles handles{client};
    const std::uint32_t access = svcctl::kServiceQueryStatus |
                                 (change.started ? svcctl::kServiceStop : 0) |
                                 (change.previous_start_type ? svcctl::kServiceChangeConfig : 0);
    if (const Status s = handles.open(access); s != win32::ERROR_SUCCESS)
        return unrestored_note(host, change, s);
    Status error = win32::ERROR_SUCCESS;
    if (undo(client, handles.service, change, error).any())
        return unrestored_note(host, change, error);
    return what_was_done(host, change) + "; restored after the survey";
}

std::string unrestored_note(const std::string& host, const ServiceChange& change, Status status) {
    return what_was_done(host, change) + "; could not restore it after the survey (" +
           describe(status) + ")";
}

}  // namespace sandpiper::smb
