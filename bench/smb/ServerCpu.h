#pragma once

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace sandpiper::bench {

// User plus system CPU of every live process started with this server's configuration file
// (smbd, its connection processes, samba-dcerpcd and the RPC workers), with the time of the
// children each has reaped. A connection process ends with its session, and its time then
// moves to the smbd that reaps it, so the sum taken before and after a client run holds that
// run's work whether the session is still open or not.
inline double server_cpu_seconds(const std::string& config_path) {
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    double total = 0;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return 0;
    while (const dirent* d = ::readdir(proc)) {
        const std::string pid = d->d_name;
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), ::isdigit)) continue;
        std::ifstream cmdline("/proc/" + pid + "/cmdline");
        const std::string args((std::istreambuf_iterator<char>(cmdline)),
                               std::istreambuf_iterator<char>());
        if (args.find(config_path) == std::string::npos) continue;
        std::ifstream stat_file("/proc/" + pid + "/stat");
        std::string stat((std::istreambuf_iterator<char>(stat_file)),
                         std::istreambuf_iterator<char>());
        // The command name may hold spaces; the fields are counted after its closing bracket.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        // Fields 14 to 17 of proc(5): utime, stime, cutime, cstime.
        for (int n = 3; fields >> field && n <= 17; ++n)
            if (n >= 14) total += std::atof(field.c_str()) / ticks;
    }
    ::closedir(proc);
    return total;
}

}  // namespace sandpiper::bench
