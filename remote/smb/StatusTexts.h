#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "remote/Registry.h"
#include "remote/smb/RpcClient.h"
#include "remote/smb/SmbSession.h"
#include "remote/smb/Transport.h"

namespace sandpiper::smb {

// What a failed connect gives the registry functions: 53 when the host or its registry
// cannot be reached, 5 when our logon or access is refused.
Status connect_status(const SmbOutcome& o);

// The name of an NT status a session setup, tree connect or create may answer with, or its
// number in hexadecimal.
std::string nt_status_name(std::uint32_t status);

// A wait as the operator reads it: whole seconds, else milliseconds.
std::string seconds_text(std::chrono::milliseconds wait);

// Why the connection could not be made or was lost, in words.
std::string channel_reason(ChannelError e, std::chrono::milliseconds io_timeout);

// One failed step of the SMB exchange in words; `step` names what was being done.
std::string outcome_reason(const SmbOutcome& o, std::string_view step,
                           std::chrono::milliseconds io_timeout);

// A failed winreg call or bind in words.
std::string rpc_reason(const RpcOutcome& o, std::chrono::milliseconds io_timeout);

// What the operator is told of a host that used up `host_timeout`.
std::string deadline_reason(std::chrono::milliseconds host_timeout);

inline constexpr std::string_view kMalformedWinreg = "malformed winreg reply";
inline constexpr std::string_view kPipeMissing =
    "winreg pipe not available: the Remote Registry service is not running";

}  // namespace sandpiper::smb
