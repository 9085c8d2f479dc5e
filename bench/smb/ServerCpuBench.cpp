// The batch listing of one PC against a private Samba server, with the read-ahead and
// without: per entry, the winreg round trips the client made, the CPU time the server's
// processes (smbd and the RPC workers it starts) spent on the survey, read from /proc, the
// client's own CPU time and the most threads it ran at once.
//
//   bench_server_cpu [ENTRIES] [ROUNDS] [flat|nested|deep] [batch|display]
//   (default 3000 flat entries, 3 rounds, the batch listing; medians)

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/smb/ServerCpu.h"
#include "bench/smb/UninstallFixture.h"
#include "remote/RegistryService.h"
#include "remote/smb/SmbConnector.h"
#include "software/MemoryProgramList.h"
#include "software/SoftwareInventory.h"
#include "tests/support/samba/SambaServer.h"

using namespace sandpiper;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kAddress = "127.0.7.61";
constexpr const char* kUser = "sp_cpu_bench";
constexpr const char* kPassword = "Bench-Plover-17";

double client_cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

int thread_count() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    return 0;
}

// Samples this process's thread count every millisecond while it lives; the sampler's own
// thread is left out of the peak.
class ThreadPeak {
  public:
    ThreadPeak()
        : sampler_([this] {
              while (!stop_) {
                  peak_ = std::max(peak_.load(), thread_count() - 1);
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    int finish() {
        stop_ = true;
        sampler_.join();
        return peak_;
    }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<int> peak_{0};
    std::thread sampler_;
};

struct Sample {
    double seconds = 0;
    double server_cpu = 0;
    double client_cpu = 0;
    double round_trips = 0;
    int threads = 0;
    std::size_t rows = 0;
};

Sample survey(const test::SambaServer& server, bool read_ahead, bool display) {
    smb::SmbConnectorOptions options;
    options.host.read_ahead = read_ahead;
    auto connector = std::make_shared<smb::SmbConnector>(
        std::make_shared<smb::CredentialsSource>(smb::Credentials{kUser, "", kPassword}), options);
    RegistryService service{nullptr, connector};
    SoftwareInventory inventory;
    MemoryProgramList list;
    Sample s;
    const double cpu_before = bench::server_cpu_seconds(server.config_path());
    ThreadPeak peak;
    const double client_before = client_cpu_seconds();
    const auto t = Clock::now();
    if (display) {
        inventory.Application_List(service, kAddress, list);
    } else {
        inventory.Application_List_Out(service, kAddress, list, {});
    }
    s.seconds = std::chrono::duration<double>(Clock::now() - t).count();
    s.client_cpu = client_cpu_seconds() - client_before;
    s.threads = peak.finish();
    s.server_cpu = bench::server_cpu_seconds(server.config_path()) - cpu_before;
    s.round_trips = static_cast<double>(connector->stats().round_trips);
    s.rows = static_cast<std::size_t>(list.row_count());
    return s;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int entries = argc > 1 ? std::atoi(argv[1]) : 3000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::string_view shape = argc > 3 ? argv[3] : "flat";
    const std::string_view listing = argc > 4 ? argv[4] : "batch";
    if (entries < 1 || rounds < 1 || (shape != "flat" && shape != "nested" && shape != "deep") ||
        (listing != "batch" && listing != "display")) {
        std::fprintf(stderr,
                     "usage: bench_server_cpu [ENTRIES] [ROUNDS] [flat|nested|deep] "
                     "[batch|display]\n");
        return 2;
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bench_server_cpu starts smbd on ports 445 and 139 and needs root\n");
        return 2;
    }
    test::SambaConfig config;
    config.address = kAddress;
    config.users = {{kUser, kPassword}};
    config.registry = bench::uninstall_fixture(entries, shape);
    std::string error;
    auto server = test::SambaServer::start(config, error);
    if (!server) {
        std::fprintf(stderr, "cannot start smbd: %s\n", error.c_str());
        return 1;
    }
    for (const bool read_ahead : {true, false}) {
        std::vector<double> seconds, cpu, client, trips, threads;
        std::size_t rows = 0;
        for (int r = 0; r < rounds; ++r) {
            const Sample s = survey(*server, read_ahead, listing == "display");
            seconds.push_back(s.seconds);
            cpu.push_back(s.server_cpu);
            client.push_back(s.client_cpu);
            threads.push_back(s.threads);
            trips.push_back(s.round_trips / entries);
            rows = s.rows;
            // The connection processes of a closed session end, and their CPU goes with them;
            // a pause lets the next round start from a quiet server.
            ::sleep(1);
        }
        std::printf(
            "%d %.*s entries, %.*s, read-ahead %s: %zu rows, %.3f s, server CPU %.2f s, client "
            "CPU %.2f s, %.0f threads at most, %.2f round trips per entry (medians of %d)\n",
            entries, static_cast<int>(shape.size()), shape.data(), static_cast<int>(listing.size()),
            listing.data(), read_ahead ? "on " : "off", rows, median(seconds), median(cpu),
            median(client), median(threads), median(trips), rounds);
        std::fflush(stdout);
    }
    return 0;
}
