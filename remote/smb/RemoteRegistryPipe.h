#pragma once

#include <functional>
#include <string>

#include "remote/smb/HostSession.h"
#include "remote/smb/RemoteRegistryStart.h"
#include "remote/smb/SmbSession.h"
#include "remote/smb/SvcctlClient.h"

namespace sandpiper::smb {

// The open found no such pipe: the service behind it is not running.
bool pipe_absent(const SmbOutcome& o);

// Opens \PIPE\winreg, trying again for the options' pipe_retry (never past `deadline`) while
// the pipe is absent.
SmbOutcome open_winreg(SmbSession& smb, const HostSessionOptions& options, TimePoint deadline,
                       FileId& pipe);

// Runs `body` with a client bound to the host's \PIPE\svcctl, and closes the pipe again. The
// status of reaching and binding the service manager.
Status with_svcctl(SmbSession& smb, const std::function<void(SvcctlClient&)>& body);

// The service options of a session, whose waits run on the session's clock.
ServiceStartOptions service_options(const HostSessionOptions& options);

// After \PIPE\winreg stayed absent (`absent`), starts the stopped Remote Registry service of
// `host` over \PIPE\svcctl, telling `events` of each change as it is sent, and opens the pipe
// again once the service runs. Gives the last open's outcome; `missing` says why the pipe is
// still absent when it is.
SmbOutcome start_service_for_winreg(SmbSession& smb, const std::string& host,
                                    const HostSessionOptions& options, TimePoint deadline,
                                    const ServiceEvents& events, const SmbOutcome& absent,
                                    FileId& pipe, std::string& missing);

}  // namespace sandpiper::smb
