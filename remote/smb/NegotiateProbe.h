#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace sandpiper::smb {

// Whether `host` answers an SMB2 NEGOTIATE (MS-SMB2 2.2.3, 2.2.4) on TCP port 445 with a
// dialect of ours, within `timeout` for the connection and again for the answer, calling
// `while_waiting` meanwhile. Nothing else is sent: no session is set up, no account is used.
bool answers_smb2_negotiate(const std::string& host,
                            std::chrono::milliseconds timeout = std::chrono::milliseconds(3000),
                            const std::function<void()>& while_waiting = {});

}  // namespace sandpiper::smb
