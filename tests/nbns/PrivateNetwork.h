#pragma once

#include <string>

namespace sandpiper::testing {

// The loopback address the tests' own responders answer on.
inline constexpr const char* kLoopbackHost = "127.0.0.1";

// Moves this test process into a network namespace of its own, with only a loopback
// interface, the first time it is asked. Port 137 of every loopback address is then ours,
// whatever name service runs on the machine, and whatever we start there (a responder,
// nmbd) is seen by nothing outside. Needs root; `why_not` says what went wrong.
bool enter_private_network(std::string& why_not);

// Gives the loopback interface one more address of 127.0.0.0/8, under its own label. Samba
// takes 127.0.0.1 for loopback and will not serve on it alone, but serves on another.
bool add_loopback_address(const std::string& address, std::string& why_not);

}  // namespace sandpiper::testing
