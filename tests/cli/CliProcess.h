#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace sandpiper::testing {

// Nothing listens on this loopback address: the port test fails at once and the survey ends
// with its message.
inline constexpr const char* kSilentHost = "127.83.41.9";

struct CliResult {
    int status = -1;  // the exit status, or -1 when the process did not exit normally
    int signal = 0;   // the signal that ended it, when one did
    std::string out;
    // Standard error; off a terminal, with the time in front of each line taken off.
    std::string err;
    // Standard error as it was written, time stamps and all.
    std::string err_as_written;
};

// Runs the built sandpiper-cli with `args`, the given variables added to the environment
// and standard input closed. With `terminal` its standard error is a pseudo-terminal, whose
// output comes back in `err`; with `terminal_out` its standard output is one, in raw mode so
// that the bytes come back in `out` as written.
CliResult run_cli(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env, bool terminal = false,
                  bool terminal_out = false);
// The same, with SIGINT sent to it once `interrupt_after` has passed (as Ctrl-C would).
CliResult run_cli_interrupted(const std::vector<std::string>& args,
                              const std::map<std::string, std::string>& env,
                              std::chrono::milliseconds interrupt_after, bool terminal = false);

}  // namespace sandpiper::testing
