#pragma once

// One program run as the operator waits for it, measured from outside: its wall time, the
// CPU time and peak resident memory the kernel accounts to it (all its threads, and any
// children it waited for), and, when asked, the most threads it had at once.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sandpiper::bench {

struct Ran {
    int status = -1;  // the exit status; -1 when it was killed or could not be started
    double wall = 0;  // seconds
    double cpu = 0;   // user and system, seconds
    long max_rss_kb = 0;
    int peak_threads = 0;  // 0 unless sampled
    std::string err;       // what it wrote on standard error
};

// Runs `argv` with `env` added, standard input from /dev/null, standard output into
// `out_file` (/dev/null when empty) and standard error into `err_file`. With `sample_threads`
// the Threads line of its /proc status is read every 5 ms while it runs.
inline Ran run_child(const std::vector<std::string>& argv,
                     const std::vector<std::pair<std::string, std::string>>& env,
                     const std::string& out_file, const std::string& err_file,
                     bool sample_threads = false) {
    using Clock = std::chrono::steady_clock;
    Ran ran;
    const auto start = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        const int out = out_file.empty() ? null
                                         : ::open(out_file.c_str(),
                                                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(null, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    if (child < 0) return ran;
    int status = 0;
    rusage usage{};
    const std::string status_path = "/proc/" + std::to_string(child) + "/status";
    for (;;) {
        const pid_t done = ::wait4(child, &status, sample_threads ? WNOHANG : 0, &usage);
        if (done == child) break;
        if (done < 0) return ran;
        std::ifstream proc_status(status_path);
        for (std::string line; std::getline(proc_status, line);) {
            if (line.rfind("Threads:", 0) == 0) {
                ran.peak_threads = std::max(ran.peak_threads, std::atoi(line.c_str() + 8));
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ran.wall = std::chrono::duration<double>(Clock::now() - start).count();
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    ran.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    ran.max_rss_kb = usage.ru_maxrss;
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(err_file);
    std::stringstream text;
    text << in.rdbuf();
    ran.err = text.str();
    return ran;
}

// The middle value of a run's samples (the upper of the two middle ones for an even count).
template <typename T>
T median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The load average of the last minute, as /proc gives it: the machine is shared.
inline double load_average() {
    std::ifstream in("/proc/loadavg");
    double one = 0;
    in >> one;
    return one;
}

}  // namespace sandpiper::bench
