#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace sandpiper::e2e {

struct Finished {
    int status = -1;  // the exit status; -1 when it was killed or could not be started
    bool timed_out = false;
    std::string out, err;
};

// A program started with its standard input closed and its standard output and error
// collected apart. It is killed when the object goes.
class Process {
  public:
    // With `collect` false its output goes to /dev/null instead (for servers that run long).
    Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            bool collect = true);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Collects output until standard error holds `text` (true), the program ends or the
    // time runs out (false).
    bool wait_for_err(const std::string& text, std::chrono::milliseconds limit);
    // Collects output until the program ends; kills it when it outlives `limit`.
    Finished wait(std::chrono::milliseconds limit);
    void kill_now();

    const std::string& err_so_far() const { return err_; }

  private:
    // Reads whatever is ready within `slice`; false once both pipes are closed.
    bool pump(std::chrono::milliseconds slice);

    pid_t pid_ = -1;
    int out_fd_ = -1, err_fd_ = -1;
    std::string out_, err_;
    bool reaped_ = false;
    int status_ = -1;
};

// Starts a program, waits for it and gives what it printed.
Finished run(const std::vector<std::string>& argv,
             const std::map<std::string, std::string>& env = {},
             std::chrono::milliseconds limit = std::chrono::seconds(120));

}  // namespace sandpiper::e2e
