// The batch listing of one PC against a private Samba server, with the read-ahead and
// without: per entry, the winreg round trips the client made, and the CPU time the server's
// processes (smbd and the RPC workers it starts) spent on the survey, read from /proc.
//
//   bench_server_cpu [ENTRIES] [ROUNDS]      (default 3000 entries, 3 rounds; medians)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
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

struct Sample {
    double seconds = 0;
    double server_cpu = 0;
    double round_trips = 0;
    std::size_t rows = 0;
};

Sample survey(const test::SambaServer& server, bool read_ahead) {
    smb::SmbConnectorOptions options;
    options.host.read_ahead = read_ahead;
    auto connector = std::make_shared<smb::SmbConnector>(
        std::make_shared<smb::CredentialsSource>(smb::Credentials{kUser, "", kPassword}), options);
    RegistryService service{nullptr, connector};
    SoftwareInventory inventory;
    MemoryProgramList list;
    Sample s;
    const double cpu_before = bench::server_cpu_seconds(server.config_path());
    const auto t = Clock::now();
    inventory.Application_List_Out(service, kAddress, list, {});
    s.seconds = std::chrono::duration<double>(Clock::now() - t).count();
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
    if (entries < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: bench_server_cpu [ENTRIES] [ROUNDS]\n");
        return 2;
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bench_server_cpu starts smbd on ports 445 and 139 and needs root\n");
        return 2;
    }
    test::SambaConfig config;
    config.address = kAddress;
    config.users = {{kUser, kPassword}};
    config.registry = bench::uninstall_fixture(entries);
    std::string error;
    auto server = test::SambaServer::start(config, error);
    if (!server) {
        std::fprintf(stderr, "cannot start smbd: %s\n", error.c_str());
        return 1;
    }
    for (const bool read_ahead : {true, false}) {
        std::vector<double> seconds, cpu, trips;
        std::size_t rows = 0;
        for (int r = 0; r < rounds; ++r) {
            const Sample s = survey(*server, read_ahead);
            seconds.push_back(s.seconds);
            cpu.push_back(s.server_cpu);
            trips.push_back(s.round_trips / entries);
            rows = s.rows;
            // The connection processes of a closed session end, and their CPU goes with them;
            // a pause lets the next round start from a quiet server.
            ::sleep(1);
        }
        std::printf(
            "%d entries, read-ahead %s: %zu rows, %.3f s, server CPU %.2f s, %.2f round trips "
            "per entry (medians of %d)\n",
            entries, read_ahead ? "on " : "off", rows, median(seconds), median(cpu), median(trips),
            rounds);
    }
    return 0;
}
