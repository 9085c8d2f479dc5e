// sandpiper-cli discover beside nbtscan (Debian's nbtscan) over a /24 of which 40 hosts
// answer node status, 10 of them also taking connections on TCP ports 139 and 445. In a
// network namespace of its own, in two layouts:
// - refusing: the /24 on loopback, where every other address refuses at once (TCP reset,
//   ICMP port unreachable), as a subnet full of PCs without NetBIOS would;
// - silent: the /24 on one end of a veth pair whose other end answers nothing, so every other
//   address stays silent, ARP included, as switched-off PCs do.
// For each it prints the wall and CPU time of three runs of each program (the median
// first) and the hosts each found. Needs root.
//
//   bench_discover [--cli PATH]

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/nbns/Responder.h"
#include "tests/support/TcpListener.h"

namespace {

using sandpiper::testing::Responder;

struct Timed {
    double wall = 0, cpu = 0;
    int found = 0;  // output lines that name an address of the /24
    int status = -1;
};

// Runs `argv` with its standard output in `out_file` and its standard error discarded.
Timed timed(const std::vector<std::string>& argv, const std::string& out_file,
            const std::string& prefix) {
    Timed t;
    const auto start = std::chrono::steady_clock::now();
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, args[0], &files, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) return t;
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child) return t;
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    t.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(out_file);
    for (std::string line; std::getline(in, line);) {
        // nbtscan also reports the block's broadcast address, which it cannot send to.
        if (line.starts_with(prefix) && line.find("failed") == std::string::npos) ++t.found;
    }
    return t;
}

void report(const char* what, std::vector<Timed> runs) {
    std::sort(runs.begin(), runs.end(),
              [](const Timed& a, const Timed& b) { return a.wall < b.wall; });
    const Timed& median = runs[runs.size() / 2];
    std::printf("  %-34s median %5.2f s wall, %5.3f s CPU, %2d found, exit %d  (runs:", what,
                median.wall, median.cpu, median.found, median.status);
    for (const Timed& r : runs) std::printf(" %.2f", r.wall);
    std::printf(")\n");
}

// The 40 answering hosts of a /24 whose first three parts are `net`, each with its
// responder, every fourth with listeners on ports 139 and 445.
struct Answering {
    std::vector<std::unique_ptr<Responder>> responders;
    std::vector<std::unique_ptr<sandpiper::test::TcpListener>> listeners;

    bool start(const std::string& net) {
        for (int i = 1; i <= 40; ++i) {
            const std::string address = net + "." + std::to_string(6 * i);
            const sandpiper::nbns::UnitId unit{0x52, 0x54, 0x00,
                                               0x00, 0x09, static_cast<std::uint8_t>(i)};
            responders.push_back(std::make_unique<Responder>(
                address, 137, Responder::Mode::Answer, unit,
                std::vector{Responder::name("PC" + std::to_string(i), 0x00, 0x0400)}));
            if (!responders.back()->ok()) return false;
            if (i % 4 != 0) continue;
            for (const std::uint16_t port : {139, 445}) {
                listeners.push_back(
                    std::make_unique<sandpiper::test::TcpListener>(address.c_str(), port, 64));
                if (!listeners.back()->ok()) return false;
            }
        }
        return true;
    }
};

void compare(const std::string& layout, const std::string& net, const std::string& cli,
             const std::string& folder) {
    std::printf("%s: %s.0/24, 40 answering\n", layout.c_str(), net.c_str());
    const std::string block = net + ".0/24";
    const std::string out = folder + "/out";
    const std::string prefix = net + ".";
    std::vector<Timed> nbtscan, ours, slow;
    for (int i = 0; i < 3; ++i) {
        nbtscan.push_back(timed({"/usr/bin/nbtscan", block}, out, prefix));
        ours.push_back(timed({cli, "discover", block}, out, prefix));
    }
    slow.push_back(timed({cli, "discover", "--rate", "100", block}, out, prefix));
    report("nbtscan", nbtscan);
    report("sandpiper-cli discover (rate 500)", ours);
    report("sandpiper-cli discover --rate 100", slow);
    std::sort(nbtscan.begin(), nbtscan.end(), [](auto& a, auto& b) { return a.wall < b.wall; });
    std::sort(ours.begin(), ours.end(), [](auto& a, auto& b) { return a.wall < b.wall; });
    std::printf("  discover / nbtscan: %.2f\n", ours[1].wall / nbtscan[1].wall);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::string cli = SANDPIPER_CLI_PATH;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string_view(argv[i]) == "--cli") cli = argv[++i];
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bench_discover makes a network namespace and needs root\n");
        return 2;
    }
    if (::access("/usr/bin/nbtscan", X_OK) != 0) {
        std::fprintf(stderr, "bench_discover compares with nbtscan: apt-get install nbtscan\n");
        return 2;
    }
    if (::unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up") != 0) {
        std::fprintf(stderr, "bench_discover: no network namespace of its own could be made\n");
        return 1;
    }
    const std::string folder = std::filesystem::temp_directory_path() /
                               ("sandpiper-discover-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    int status = 0;
    const auto layout = [&](const char* name, const std::string& net) {
        Answering hosts;
        if (!hosts.start(net)) {
            std::fprintf(stderr, "bench_discover: cannot serve the hosts of %s\n", name);
            status = 1;
            return;
        }
        compare(name, net, cli, folder);
    };
    layout("refusing", "127.0.9");
    // The silent layout's answering hosts are addresses of our own end of the pair.
    std::string commands =
        "ip link add sweep0 type veth peer name sweep1 && ip link set sweep0 up && "
        "ip link set sweep1 up && ip addr add 10.99.0.254/24 dev sweep0";
    for (int i = 1; i <= 40; ++i)
        commands += " && ip addr add 10.99.0." + std::to_string(6 * i) + "/32 dev sweep0";
    if (std::system(commands.c_str()) == 0) {
        layout("silent", "10.99.0");
    } else {
        std::fprintf(stderr, "bench_discover: no veth pair could be made\n");
        status = 1;
    }
    std::filesystem::remove_all(folder);
    return status;
}
