// What a remote survey costs over a link with latency. sandpiper-cli surveys a private Samba
// server through a relay that delays every byte by a fixed one-way time; for hosts of several
// Uninstall sizes and several delays it prints the survey's wall time, its time beyond the
// port test, that time in round-trip times, and the peak RSS of sandpiper-cli. A host
// without Uninstall entries is surveyed too, at each delay, so that the cost per entry can be
// told from the fixed cost of the connection (logon, the machine's other keys). The
// environment is passed on to sandpiper-cli, so a setting can be compared by running the
// benchmark twice. Beside it, impacket's reg.py, where installed, lists the same Uninstall tree
// recursively through the same relay, as a reference for what a plain walk of the tree costs;
// --no-reg-py leaves it out. Needs root (smbd on ports 445 and 139, a node-status responder on
// 137). The port test ends when it knows, so it is timed here, once per delay, as this tree
// makes it against the relay; --cli surveys with another sandpiper-cli (an older build, say),
// whose port test may take longer than the one timed.
//
//   bench_latency [--no-reg-py] [--one-way MS,...] [--cli PATH] [ROUNDS [ENTRIES...]]
//                                            (defaults: 0,2,10 ms; 3 rounds; 0 90 300 1000 entries)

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
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/smb/UninstallFixture.h"
#include "bench/support/ChildRun.h"
#include "remote/reach/Reachability.h"
#include "tests/nbns/Responder.h"
#include "tests/support/DelayRelay.h"
#include "tests/support/pc/TestPc.h"
#include "tests/support/samba/SambaServer.h"

using namespace sandpiper;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kServerAddress = "127.0.7.65";
constexpr const char* kRelayAddress = "127.0.7.66";
constexpr const char* kUser = "sp_smb_latency";
constexpr const char* kPassword = "Latent-Plover-29";
constexpr const char* kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

struct Sample {
    double wall = 0;      // seconds
    long max_rss_kb = 0;  // of sandpiper-cli
    int status = -1;
    std::size_t output_lines = 0;
};

Sample run_survey(const std::string& cli, const std::string& folder) {
    Sample s;
    const std::string out_path = folder + "/survey.out";
    std::fflush(nullptr);
    const auto t = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::FILE* out = std::freopen(out_path.c_str(), "w", stdout);
        std::FILE* err = std::freopen((folder + "/survey.err").c_str(), "w", stderr);
        (void)out;
        (void)err;
        ::execl(cli.c_str(), cli.c_str(), "survey", kRelayAddress, static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    s.wall = std::chrono::duration<double>(Clock::now() - t).count();
    s.max_rss_kb = usage.ru_maxrss;
    s.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(out_path);
    std::string line;
    while (std::getline(in, line)) ++s.output_lines;
    return s;
}

bool prepare_folder(const std::string& cli, const std::string& folder) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string credentials = folder + "/credentials";
    std::ofstream(credentials) << "username = " << kUser << "\npassword = " << kPassword << "\n";
    ::chmod(credentials.c_str(), 0600);
    ::setenv("SANDPIPER_CREDENTIALS", credentials.c_str(), 1);
    ::setenv("SANDPIPER_DATABASE", (folder + "/SystemData.db").c_str(), 1);
    return test::run_program({cli, "init-db"}) == 0;
}

constexpr const char* kRegPy = "/usr/share/doc/python3-impacket/examples/reg.py";

struct RegPySample {
    double wall = 0;  // seconds
    int status = -1;
    std::size_t keys = 0;  // entry keys listed
};

// reg.py's recursive query of the Uninstall tree through the relay, on port 445 as the survey.
RegPySample run_reg_py() {
    RegPySample s;
    const std::string target = std::string(kUser) + ":" + kPassword + "@" + kRelayAddress;
    std::string output;
    std::fflush(nullptr);
    const auto t = Clock::now();
    s.status = test::run_program({"/usr/bin/python3", kRegPy, target, "-port", "445", "query",
                                  "-keyName", std::string("HKLM\\") + kUninstall, "-s"},
                                 {}, &output);
    s.wall = std::chrono::duration<double>(Clock::now() - t).count();
    for (std::size_t at = 0; (at = output.find("-PROGRAM}", at)) != std::string::npos; ++at)
        ++s.keys;
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bench_latency starts smbd on ports 445 and 139 and needs root\n");
        return 2;
    }
    std::vector<int> one_way_ms = {0, 2, 10};
    bool reg_py = true;
    std::string cli = SANDPIPER_CLI_PATH;
    int first = 1;
    for (;;) {
        if (argc > first && std::string_view(argv[first]) == "--no-reg-py") {
            reg_py = false;
            ++first;
        } else if (argc > first + 1 && std::string_view(argv[first]) == "--one-way") {
            one_way_ms.clear();
            std::stringstream list{argv[first + 1]};
            for (std::string ms; std::getline(list, ms, ',');)
                one_way_ms.push_back(std::max(0, std::atoi(ms.c_str())));
            first += 2;
        } else if (argc > first + 1 && std::string_view(argv[first]) == "--cli") {
            cli = argv[first + 1];
            first += 2;
        } else {
            break;
        }
    }
    const int rounds = argc > first ? std::max(1, std::atoi(argv[first])) : 3;
    std::vector<int> sizes;
    for (int i = first + 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {0, 90, 300, 1000};
    const std::string folder = std::filesystem::temp_directory_path() /
                               ("sandpiper-latency-" + std::to_string(::getpid()));
    if (!prepare_folder(cli, folder)) {
        std::fprintf(stderr, "bench_latency: %s init-db failed\n", cli.c_str());
        return 1;
    }
    testing::Responder responder{kRelayAddress, 137, testing::Responder::Mode::Answer,
                                 nbns::UnitId{0x00, 0x0C, 0x29, 0x4C, 0x41, 0x54}};
    if (!responder.ok()) {
        std::fprintf(stderr, "bench_latency: node-status responder: %s\n",
                     responder.error().c_str());
        return 1;
    }
    if (reg_py && ::access(kRegPy, R_OK) != 0) {
        std::printf("impacket reg.py is not installed (%s); its columns are left out\n", kRegPy);
        reg_py = false;
    }
    const char* read_ahead = std::getenv("SANDPIPER_READ_AHEAD");
    std::printf("sandpiper-cli survey through a delaying relay, median of %d rounds%s%s\n", rounds,
                read_ahead ? ", SANDPIPER_READ_AHEAD=" : "", read_ahead ? read_ahead : "");
    std::printf("%s\n", cli.c_str());
    std::printf(
        "port ms: the port test of the relay, timed; beyond: wall time less that test; per "
        "entry: beyond the same survey of the host without entries\n");
    if (reg_py)
        std::printf(
            "reg.py: impacket reg.py's recursive query of the Uninstall key through the same "
            "relay, its wall time, that time in round-trip times and the entry keys it listed\n");
    std::printf("%7s %8s %8s %8s %11s %11s %13s %9s %6s", "entries", "one-way", "wall s", "port ms",
                "beyond s", "beyond RTT", "entries RTT", "RSS MB", "lines");
    if (reg_py) std::printf(" %9s %10s %7s", "reg.py s", "reg.py RTT", "keys");
    std::printf("\n");
    std::vector<double> empty_beyond(one_way_ms.size(), 0);
    int failures = 0;
    for (const int entries : sizes) {
        test::SambaConfig config;
        config.address = kServerAddress;
        config.users = {{kUser, kPassword}};
        config.registry = bench::survey_fixture(entries);
        std::string error;
        auto server = test::SambaServer::start(config, error);
        if (!server) {
            std::fprintf(stderr, "bench_latency: cannot start smbd: %s\n", error.c_str());
            return 1;
        }
        for (std::size_t d = 0; d < one_way_ms.size(); ++d) {
            const auto delay = std::chrono::milliseconds(one_way_ms[d]);
            test::DelayRelay relay{kRelayAddress, kServerAddress, {445, 139}, delay, delay};
            if (!relay.ok()) {
                std::fprintf(stderr, "bench_latency: cannot listen on %s\n", kRelayAddress);
                return 1;
            }
            const auto port_start = Clock::now();
            Port_Check(kRelayAddress, kSessionPort, kPortWaitSeconds, {});
            const double port_test =
                std::chrono::duration<double>(Clock::now() - port_start).count();
            std::vector<double> walls;
            std::vector<long> rss;
            Sample last;
            for (int r = 0; r < rounds; ++r) {
                last = run_survey(cli, folder);
                // The host without entries ends in the survey's message for an empty list.
                if (last.status != 0 && entries > 0) ++failures;
                walls.push_back(last.wall);
                rss.push_back(last.max_rss_kb);
            }
            std::vector<double> reg_walls;
            RegPySample reg_last;
            for (int r = 0; reg_py && r < rounds; ++r) {
                reg_last = run_reg_py();
                reg_walls.push_back(reg_last.wall);
            }
            const double wall = bench::median(walls);
            const double beyond = wall - port_test;
            if (entries == 0) empty_beyond[d] = beyond;
            const double rtt = 2.0 * one_way_ms[d] / 1000.0;
            char in_rtt[32] = "-", per_entries[32] = "-";
            if (rtt > 0) {
                std::snprintf(in_rtt, sizeof in_rtt, "%.0f", beyond / rtt);
                if (entries > 0)
                    std::snprintf(per_entries, sizeof per_entries, "%.0f",
                                  (beyond - empty_beyond[d]) / rtt);
            }
            if (last.status != 0) {
                std::ifstream err(folder + "/survey.err");
                std::string line;
                while (std::getline(err, line)) std::fprintf(stderr, "  %s\n", line.c_str());
            }
            std::printf("%7d %6d ms %8.2f %8.2f %11.3f %11s %13s %9.1f %6zu", entries,
                        one_way_ms[d], wall, 1000 * port_test, beyond, in_rtt, per_entries,
                        static_cast<double>(bench::median(rss)) / 1024.0, last.output_lines);
            if (reg_py) {
                const double reg_wall = bench::median(reg_walls);
                char reg_rtt[32] = "-";
                if (rtt > 0) std::snprintf(reg_rtt, sizeof reg_rtt, "%.0f", reg_wall / rtt);
                std::printf(" %9.3f %10s %7zu", reg_wall, reg_rtt, reg_last.keys);
            }
            std::printf("%s%s\n", last.status == 0 ? "" : "  (a message was shown)",
                        !reg_py || reg_last.status == 0 ? "" : "  (reg.py failed)");
            std::fflush(stdout);
        }
    }
    std::filesystem::remove_all(folder);
    return failures == 0 ? 0 : 1;
}
