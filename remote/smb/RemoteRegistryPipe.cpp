#include "remote/smb/RemoteRegistryPipe.h"

#include <algorithm>

#include "remote/smb/StatusTexts.h"

namespace sandpiper::smb {

bool pipe_absent(const SmbOutcome& o) {
    return o.kind == SmbOutcome::Kind::Server && (o.nt_status == nt_status::kObjectNameNotFound ||
                                                  o.nt_status == nt_status::kPipeNotAvailable);
}

// Windows starts the Remote Registry service when its pipe is first opened, if its start type
// lets it; until the service is up the pipe is missing, so the open is tried again for a
// short while.
SmbOutcome open_winreg(SmbSession& smb, const HostSessionOptions& options, TimePoint deadline,
                       FileId& pipe) {
    const auto give_up = std::min(options.clock() + options.pipe_retry, deadline);
    while (true) {
        const auto o = smb.open_pipe("winreg", pipe);
        if (o.ok() || !pipe_absent(o) || options.clock() >= give_up) return o;
        // The pause is cut short, like every wait, for a window that must stay responsive.
        for (int slice = 0; slice < 4; ++slice) {
            options.sleep(std::chrono::milliseconds(50));
            if (options.transport.while_waiting) options.transport.while_waiting();
        }
    }
}

Status with_svcctl(SmbSession& smb, const std::function<void(SvcctlClient&)>& body) {
    FileId file{};
    if (const auto o = smb.open_pipe("svcctl", file); !o.ok()) return connect_status(o);
    SmbPipe pipe{smb, file};
    SvcctlClient client{pipe};
    const Status bound = client.bind();
    if (bound == win32::ERROR_SUCCESS) body(client);
    // After a call that went unanswered the connection's state is unknown: nothing more is
    // sent on it, and a close would only wait out another time-out.
    if (!client.broken()) smb.close(file);
    return bound;
}

ServiceStartOptions service_options(const HostSessionOptions& options) {
    ServiceStartOptions service = options.service;
    if (!service.clock) service.clock = options.clock;
    if (!service.sleep) service.sleep = options.sleep;
    return service;
}

SmbOutcome start_service_for_winreg(SmbSession& smb, const std::string& host,
                                    const HostSessionOptions& options, TimePoint deadline,
                                    const ServiceEvents& events, const SmbOutcome& absent,
                                    FileId& pipe, std::string& missing) {
    ServiceStartOutcome started;
    const ServiceStartOptions service = service_options(options);
    const Status reached = with_svcctl(smb, [&](SvcctlClient& client) {
        started = start_remote_registry(client, host, service, [&](const ServiceChange& c) {
            if (events.changed) events.changed(c);
        });
    });
    if (reached != win32::ERROR_SUCCESS)
        started.note = std::string(kPipeMissing) + ", and the service manager of " + host +
                       " could not be reached to start it";
    if (!started.note.empty()) missing = started.note;
    SmbOutcome o = absent;
    if (started.running()) o = open_winreg(smb, options, deadline, pipe);
    if (started.result == ServiceStartOutcome::Result::AlreadyRunning)
        missing = "Remote Registry runs on " + host + ", but \\PIPE\\winreg cannot be opened";
    return o;
}

}  // namespace sandpiper::smb
