// `sandpiper-cli batch` over many rows of which a few are live PCs: in a network namespace of
// its own, 40 private Samba servers (each a PC of 150 programs that answers the node-status
// query), and for the other rows, by turns, addresses that refuse ports 139 and 445 (nothing
// listens) and addresses that stay silent on both (listeners whose accept queue is full). For
// each --jobs it prints the wall time, rows per second, the batch's CPU time (user and
// system, all its threads), its peak RSS, the most threads it had at once (sampled from /proc
// every 5 ms) and its tally; then the live rows alone at one job per PC, whose peak threads
// over the PCs are the threads per live host in flight; then, when BIG_ROWS is not 0, one
// batch of that many rows at the last --jobs (past about 3,700 silent hosts, for want of
// file descriptors, silent rows take the same hosts again). Every PC row must be stored.
// ROWS 0 leaves out all but the big batch. Needs root.
//
//   bench_batch_live [--jobs N,...] [--live N] [ROWS [BIG_ROWS]]
//                    (defaults: 16,64,256; 40 PCs; 1000 and 10000 rows)

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/smb/UninstallFixture.h"
#include "bench/support/BatchRun.h"
#include "tests/nbns/Responder.h"
#include "tests/support/TcpListener.h"
#include "tests/support/TimeStamps.h"
#include "tests/support/samba/SambaServer.h"

using namespace sandpiper;

namespace {

constexpr const char* kUser = "sp_batch_live";
constexpr const char* kPassword = "Dunlin-Ledger-73";
constexpr int kPrograms = 150;

std::string address(int block, int n) {
    return "127.0." + std::to_string(block + n / 250) + "." + std::to_string(1 + n % 250);
}

struct Network {
    std::vector<std::string> live;
    std::vector<std::unique_ptr<test::SambaServer>> servers;
    std::vector<std::unique_ptr<testing::Responder>> name_services;
    std::vector<std::unique_ptr<test::SilentListener>> silent_ports;
    int silent_count = 0;

    bool start_pcs(int count) {
        for (int i = 0; i < count; ++i) {
            test::SambaConfig config;
            config.address = address(40, i);
            config.users = {{kUser, kPassword}};
            config.registry = bench::survey_fixture(kPrograms);
            std::string error;
            auto server = test::SambaServer::start(config, error);
            if (!server) {
                std::fprintf(stderr, "bench_batch_live: smbd on %s: %s\n", config.address.c_str(),
                             error.c_str());
                return false;
            }
            servers.push_back(std::move(server));
            auto names = std::make_unique<testing::Responder>(
                config.address, 137, testing::Responder::Mode::Answer,
                nbns::UnitId{0x00, 0x0C, 0x29, 0x42, 0x00, static_cast<std::uint8_t>(i)});
            if (!names->ok()) return false;
            name_services.push_back(std::move(names));
            live.push_back(config.address);
        }
        return true;
    }

    // Silent hosts are made as the rows ask for them. Each holds four sockets, so past
    // `silent_limit` hosts the rows take the same hosts again.
    int silent_limit = 1;
    std::string silent(int row) {
        const int n = row % silent_limit;
        while (silent_count <= n) {
            const std::string a = address(100, silent_count++);
            for (const std::uint16_t port : {139, 445}) {
                silent_ports.push_back(std::make_unique<test::SilentListener>(a.c_str(), port));
                if (!silent_ports.back()->ok()) return {};
            }
        }
        return address(100, n);
    }
};

// `rows` rows with the live PCs spread evenly among them and the others refusing and silent by
// turns; every address appears once, so that no row waits for another of the same host.
std::vector<std::string> plan(Network& net, int rows, int& refusing, int& silent) {
    std::vector<std::string> all;
    refusing = silent = 0;
    const int live = static_cast<int>(net.live.size());
    const int every = std::max(1, rows / std::max(1, live));
    int placed = 0;
    for (int i = 0; i < rows; ++i) {
        if (placed < live && i % every == 0) {
            all.push_back(net.live[static_cast<std::size_t>(placed++)]);
        } else if ((refusing + silent) % 2 == 0) {
            all.push_back(address(20, refusing++));
        } else {
            all.push_back(net.silent(silent++));
        }
    }
    return all;
}

std::string tally(const std::string& stamped) {
    const std::string err = test::without_time_stamps(stamped);
    const auto at = err.rfind("\nstored ");
    if (at == std::string::npos) return "(no tally)";
    return err.substr(at + 1, err.find('\n', at + 1) - at - 1);
}

void print(const std::string& what, const bench::Ran& r, int rows, double load) {
    std::printf(
        "%-28s %6d rows %8.2f s %8.1f rows/s %8.2f s CPU %7.3f ms CPU/row %7.1f MiB %6d threads "
        " load %.1f exit %d\n  %s\n",
        what.c_str(), rows, r.wall, rows / r.wall, r.cpu, 1000 * r.cpu / rows,
        static_cast<double>(r.max_rss_kb) / 1024.0, r.peak_threads, load, r.status,
        tally(r.err).c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (::geteuid() != 0) {
        std::fprintf(stderr,
                     "bench_batch_live starts smbd in a namespace of its own and needs root\n");
        return 2;
    }
    std::vector<int> jobs_list = {16, 64, 256};
    int live = 40, rows = 1000, big = 10000;
    int first = 1;
    for (; first + 1 < argc; first += 2) {
        const std::string_view flag = argv[first];
        if (flag == "--jobs") {
            jobs_list.clear();
            std::stringstream list{argv[first + 1]};
            for (std::string n; std::getline(list, n, ',');)
                jobs_list.push_back(std::max(1, std::atoi(n.c_str())));
        } else if (flag == "--live") {
            live = std::clamp(std::atoi(argv[first + 1]), 1, 250);
        } else {
            break;
        }
    }
    if (argc > first) rows = std::max(0, std::atoi(argv[first]));
    if (argc > first + 1) big = std::max(0, std::atoi(argv[first + 1]));
    if (jobs_list.empty() || (rows > 0 && rows < live) || rows > 40'000 || big > 40'000) {
        std::fprintf(stderr,
                     "usage: bench_batch_live [--jobs N,...] [--live N] [ROWS [BIG_ROWS]]\n");
        return 2;
    }
    // Each silent host holds four sockets: as many as the hard limit leaves room for, with a
    // quarter kept for the servers and the batch itself.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    if (::unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up") != 0) {
        std::fprintf(stderr, "bench_batch_live: no network namespace of its own could be made\n");
        return 1;
    }
    const std::string folder = std::filesystem::temp_directory_path() /
                               ("sandpiper-batch-live-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    Network net;
    net.silent_limit =
        std::max(1, static_cast<int>(std::min<rlim_t>(files.rlim_cur, rlim_t{1} << 20) * 3 / 16));
    if (!net.start_pcs(live)) return 1;
    bench::BatchRunner runner(folder, kUser, kPassword);
    const std::string cli = SANDPIPER_CLI_PATH;
    std::printf("%s\n%d live PCs of %d programs; the other rows refusing and silent by turns\n",
                cli.c_str(), live, kPrograms);
    int failures = 0;
    const auto run = [&](const std::string& what, const std::vector<std::string>& addresses,
                         int jobs) {
        const double load = bench::load_average();
        const bench::Ran r = runner.batch(cli, addresses, jobs, true);
        print(what, r, static_cast<int>(addresses.size()), load);
        // Every row answered, and every live one must be stored.
        if (r.status != 0 || tally(r.err).find("stored " + std::to_string(live) + ",") != 0)
            ++failures;
    };
    int refusing = 0, silent = 0;
    const auto say_plan = [&](int count) {
        std::printf("%d rows: %d live, %d refusing, %d silent (%d silent hosts)\n", count, live,
                    refusing, silent, std::min(silent, net.silent_limit));
    };
    if (rows > 0) {
        const std::vector<std::string> rows_plan = plan(net, rows, refusing, silent);
        say_plan(rows);
        for (const int jobs : jobs_list) run("--jobs " + std::to_string(jobs), rows_plan, jobs);
        run("live rows only, --jobs " + std::to_string(live), net.live, live);
    }
    if (big > 0) {
        const std::vector<std::string> big_plan = plan(net, big, refusing, silent);
        say_plan(big);
        run("--jobs " + std::to_string(jobs_list.back()), big_plan, jobs_list.back());
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return failures == 0 ? 0 : 1;
}
