#pragma once

#include <string>
#include <vector>

#include "tests/support/TimeStamps.h"
#include "tests/support/samba/SambaServer.h"

#ifndef SANDPIPER_CLI_PATH
#error "SANDPIPER_CLI_PATH names sandpiper-cli"
#endif

namespace sandpiper::test {

struct CliRun {
    int status = -1;
    std::string output;  // standard output and error together, without the lines' times
};

// sandpiper-cli with `args`, its environment set by the "NAME=value" words of `env`; run by
// the words of `outside` (before the environment is set) and of `inside` (after), if any.
inline CliRun run_domain_cli(const std::vector<std::string>& env,
                             const std::vector<std::string>& args,
                             const std::vector<std::string>& outside = {},
                             const std::vector<std::string>& inside = {}) {
    std::vector<std::string> argv = outside;
    argv.push_back("env");
    argv.insert(argv.end(), env.begin(), env.end());
    argv.insert(argv.end(), inside.begin(), inside.end());
    argv.push_back(SANDPIPER_CLI_PATH);
    argv.insert(argv.end(), args.begin(), args.end());
    CliRun r;
    r.status = run_program(argv, {}, &r.output);
    r.output = without_time_stamps(r.output);
    return r;
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace sandpiper::test
