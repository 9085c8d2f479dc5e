// What the rows cost that a batch cannot survey, and the batch's reachability sweep beside
// nmap. In a network namespace of its own, on loopback addresses: hosts that refuse ports 139
// and 445 (nothing listens), hosts that stay silent on both (listeners whose accept queue is
// full, so every SYN is dropped), and hosts that take a connection on 139 without a name
// service (not Windows). For each sandpiper-cli given it prints, from `batch` runs:
// - refusing rows and silent rows one at a time: wall time and CPU time per row;
// - many refusing rows, and the silent ones, at --jobs 256: wall time and CPU time per row;
// - the sweep of 400 addresses of all three kinds at --jobs 16 and 256, and `nmap -p139,445`
//   over the same addresses in the same run (left out, with a note, when nmap is not
//   installed).
// The CPU time is the batch process's own (user and system, all its threads); per row, it
// and the wall time are counted beyond those of a batch over no rows. The tally
// line of every batch is printed too, so that the decisions can be compared. Needs root.
//
//   bench_reach [--cli PATH]... [ROWS_AT_256]     (default: this tree's sandpiper-cli; 2560)

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/support/BatchRun.h"
#include "tests/support/TcpListener.h"
#include "tests/support/TimeStamps.h"

using Clock = std::chrono::steady_clock;

namespace {

using sandpiper::bench::Ran;

Ran run(const std::vector<std::string>& argv,
        const std::vector<std::pair<std::string, std::string>>& env, const std::string& err_file) {
    return sandpiper::bench::run_child(argv, env, {}, err_file);
}

std::string tally(const std::string& stamped) {
    const std::string err = sandpiper::test::without_time_stamps(stamped);
    const auto at = err.rfind("\nstored ");
    if (at == std::string::npos) return "(no tally)";
    return err.substr(at + 1, err.find('\n', at + 1) - at - 1);
}

bool private_network() {
    return ::unshare(CLONE_NEWNET) == 0 && std::system("ip link set lo up") == 0;
}

std::string address(int block, int n) {
    return "127.0." + std::to_string(block + n / 250) + "." + std::to_string(1 + n % 250);
}

// The hosts of the benchmark: `count` of each kind, the listeners held while it runs.
struct Hosts {
    std::vector<std::string> refusing, silent, not_windows;
    std::vector<std::unique_ptr<sandpiper::test::SilentListener>> silent_ports;
    std::vector<std::unique_ptr<sandpiper::test::TcpListener>> open_ports;

    bool add(int refusing_count, int silent_count, int not_windows_count) {
        for (int i = 0; i < refusing_count; ++i) refusing.push_back(address(20, i));
        for (int i = 0; i < silent_count; ++i) {
            silent.push_back(address(200, i));
            for (std::uint16_t port : {139, 445}) {
                silent_ports.push_back(
                    std::make_unique<sandpiper::test::SilentListener>(silent.back().c_str(), port));
                if (!silent_ports.back()->ok()) return false;
            }
        }
        for (int i = 0; i < not_windows_count; ++i) {
            not_windows.push_back(address(220, i));
            open_ports.push_back(
                std::make_unique<sandpiper::test::TcpListener>(not_windows.back().c_str(), 139));
            if (!open_ports.back()->ok()) return false;
        }
        return true;
    }

    // Takes the connections the runs left in the open listeners' queues, which would
    // otherwise fill up and turn those hosts silent.
    void drain() {
        for (const auto& l : open_ports) {
            pollfd ready{l->fd(), POLLIN, 0};
            while (::poll(&ready, 1, 0) == 1) {
                const int fd = ::accept4(l->fd(), nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) break;
                ::close(fd);
            }
        }
    }
};

// Per row: beyond what a batch over no rows at all costs (the program's start, the account,
// the database), `empty`.
void print_batch(const char* what, const Ran& r, std::size_t rows, const Ran& empty) {
    const auto n = static_cast<double>(rows);
    std::printf(
        "  %-22s %5zu rows %8.2f s wall %8.1f ms/row %8.2f s CPU %7.3f ms CPU/row  exit %d"
        "\n  %-22s %s\n",
        what, rows, r.wall, 1000 * (r.wall - empty.wall) / n, r.cpu, 1000 * (r.cpu - empty.cpu) / n,
        r.status, "", tally(r.err).c_str());
}

std::vector<std::string> concat(std::initializer_list<const std::vector<std::string>*> parts) {
    std::vector<std::string> all;
    for (const auto* p : parts) all.insert(all.end(), p->begin(), p->end());
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    if (::geteuid() != 0) {
        std::fprintf(stderr,
                     "bench_reach listens on ports 139 and 445 in a namespace of its own "
                     "and needs root\n");
        return 2;
    }
    std::vector<std::string> clis;
    // Up to 45,000, so that the refusing block (127.0.20.1 on) stays below the others.
    int many = 2560;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--cli" && i + 1 < argc) {
            clis.push_back(argv[++i]);
        } else {
            many = std::clamp(std::atoi(argv[i]), 1, 45'000);
        }
    }
    if (clis.empty()) clis.push_back(SANDPIPER_CLI_PATH);
    if (!private_network()) {
        std::fprintf(stderr, "bench_reach: no network namespace of its own could be made\n");
        return 1;
    }
    const std::string folder =
        std::filesystem::temp_directory_path() / ("sandpiper-reach-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);

    // The sweep's 400 addresses: a third of each kind. The first rows of each kind also
    // serve as the one-at-a-time rows, and the refusing block runs on for the many rows.
    constexpr int kSweep = 400;
    Hosts hosts;
    if (!hosts.add(std::max(many, kSweep / 3 + 1), kSweep / 3, kSweep / 3)) {
        std::fprintf(stderr, "bench_reach: cannot listen on the hosts' ports\n");
        return 1;
    }
    const std::vector<std::string> one_refusing(hosts.refusing.begin(),
                                                hosts.refusing.begin() + 10);
    const std::vector<std::string> one_silent(hosts.silent.begin(), hosts.silent.begin() + 4);
    const std::vector<std::string> many_refusing(hosts.refusing.begin(),
                                                 hosts.refusing.begin() + many);
    const std::vector<std::string> sweep_refusing(hosts.refusing.begin(),
                                                  hosts.refusing.begin() + kSweep / 3 + 1);
    const std::vector<std::string> sweep =
        concat({&sweep_refusing, &hosts.silent, &hosts.not_windows});

    sandpiper::bench::BatchRunner bench(folder, "bench", "not-used-by-any-row");
    for (const std::string& cli : clis) {
        const Ran empty = bench.batch(cli, {}, 1);
        std::printf("%s\n  no rows: %.3f s wall, %.3f s CPU\n", cli.c_str(), empty.wall, empty.cpu);
        print_batch("refusing, --jobs 1", bench.batch(cli, one_refusing, 1), one_refusing.size(),
                    empty);
        print_batch("silent, --jobs 1", bench.batch(cli, one_silent, 1), one_silent.size(), empty);
        print_batch("refusing, --jobs 256", bench.batch(cli, many_refusing, 256),
                    many_refusing.size(), empty);
        print_batch("silent, --jobs 256", bench.batch(cli, hosts.silent, 256), hosts.silent.size(),
                    empty);
        for (const int jobs : {16, 256}) {
            hosts.drain();
            const std::string what = "sweep, --jobs " + std::to_string(jobs);
            print_batch(what.c_str(), bench.batch(cli, sweep, jobs), sweep.size(), empty);
        }
        hosts.drain();
        std::fflush(stdout);
    }

    if (::access("/usr/bin/nmap", X_OK) != 0) {
        std::printf("nmap is not installed (Debian's nmap): its sweep is left out\n");
    } else {
        const std::string list = folder + "/addresses";
        {
            std::ofstream out(list);
            for (const std::string& a : sweep) out << a << "\n";
        }
        const Ran n =
            run({"/usr/bin/nmap", "-n", "-p139,445", "-oG", folder + "/nmap.txt", "-iL", list}, {},
                folder + "/nmap.err");
        std::ifstream grep(folder + "/nmap.txt");
        int up = 0, open139 = 0, open445 = 0;
        for (std::string line; std::getline(grep, line);) {
            if (line.find("Ports:") == std::string::npos) continue;
            ++up;
            open139 += line.find("139/open") != std::string::npos;
            open445 += line.find("445/open") != std::string::npos;
        }
        std::printf(
            "nmap -p139,445 over the sweep's %zu addresses: %.2f s wall, %.2f s CPU, "
            "exit %d; %d hosts with ports listed, 139 open on %d, 445 open on %d\n",
            sweep.size(), n.wall, n.cpu, n.status, up, open139, open445);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
