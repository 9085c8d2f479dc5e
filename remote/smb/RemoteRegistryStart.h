#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "remote/smb/Environment.h"
#include "remote/smb/SvcctlClient.h"

namespace sandpiper::smb {

// The service behind \PIPE\winreg on Windows.
inline constexpr std::string_view kRemoteRegistryService = "RemoteRegistry";

// What Sandpiper did to a host's Remote Registry service, to be undone when the host's survey
// ends. A change counts from the moment it is sent: a request whose reply is lost may have
// been carried out all the same.
struct ServiceChange {
    bool started = false;
    // The start type before Sandpiper changed it; empty when it was not changed.
    std::optional<std::uint32_t> previous_start_type;
    // The last change was sent and its reply has not come (yet, or ever): whether the host
    // carried it out is not known.
    bool unanswered = false;
    bool any() const { return started || previous_start_type.has_value(); }
};

// What is left to undo when a later connect of the same survey records `latest` while
// `outstanding` is still in place from an earlier one (whose answer was lost, say): the
// earlier start type is the one to go back to, and either start is to be stopped.
ServiceChange combined(const ServiceChange& outstanding, const ServiceChange& latest);

struct ServiceStartOptions {
    // SANDPIPER_REMOTE_REGISTRY=enable: a disabled service may be set to Manual for the survey.
    bool allow_enable = false;
    // How long the service is given to reach RUNNING, and how often it is asked meanwhile.
    std::chrono::milliseconds running_wait{10000};
    std::chrono::milliseconds poll_interval{250};
    // The whole time the undo at a survey's end may take, over its own session: the survey's
    // deadline may be spent by then, and a host that does not answer must not hold it long.
    std::chrono::milliseconds restore_timeout{20000};
    // The wait's clock and pause; empty: system_clock_now and system_sleep.
    Clock clock;
    Sleep sleep;
};

struct ServiceStartOutcome {
    enum class Result {
        Started,         // it was stopped and is running now
        AlreadyRunning,  // nothing was done
        Disabled,        // disabled, and the operator has not allowed enabling it
        Refused,         // access denied, no such service, or a call failed
        NotRunning,      // started, but it did not reach RUNNING in time; undone again
    };
    Result result = Result::Refused;
    // For the operator when nothing usable came of it; empty for Started and AlreadyRunning.
    std::string note;
    bool running() const { return result == Result::Started || result == Result::AlreadyRunning; }
};

// Starts the stopped Remote Registry service of `host` over `client` (bound to svcctl): a
// Manual or Automatic one at once, a Disabled one only when the options allow it, after
// setting it to Manual. Waits for RUNNING. `record` is told of every change before it is
// sent, again when its answer came, and of the change left after an undo, so that it is
// undone however the survey ends; a change whose answer never came stays recorded, for the
// client cannot send the undo any more.
ServiceStartOutcome start_remote_registry(SvcctlClient& client, const std::string& host,
                                          const ServiceStartOptions& options,
                                          const std::function<void(const ServiceChange&)>& record);

// Undoes `change` over `client`: stops the service if Sandpiper started it and sets its start
// type back. A service still starting is given the options' running wait to settle first.
// The note says what was done ("started Remote Registry on 10.0.0.5; restored after the
// survey"), what could not be undone, or, when an undo was not answered, the state the host
// may have been left in ("Remote Registry on 10.0.0.5 may still be running: the stop was not
// answered").
std::string restore_remote_registry(SvcctlClient& client, const std::string& host,
                                    const ServiceChange& change,
                                    const ServiceStartOptions& options = {});

// The note for a change that could not be undone because the host could not be reached.
std::string unrestored_note(const std::string& host, const ServiceChange& change, Status status);

}  // namespace sandpiper::smb
