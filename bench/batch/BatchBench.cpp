// `sandpiper-cli batch --jobs N` over 1,000 rows: the office network's Samba PCs repeated,
// addresses where nothing listens (off), and addresses that take a connection on port 139
// without a NetBIOS name service (not Windows), all on loopback. Prints the wall time, the
// rows per second and the batch's peak resident memory, then the time of --jobs 1 over the
// first 50 rows, and checks every row the parallel batch stored against what one job stored
// for the same address or the same kind of address.
//
//   bench_batch [JOBS] [ROWS]      (default 64 and 1000)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/network/Inventory.h"
#include "tests/e2e/network/OfficeNetwork.h"
#include "tests/e2e/network/PcDescription.h"
#include "tests/e2e/network/PrivateNetwork.h"
#include "tests/e2e/network/Process.h"

using namespace sandpiper;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFirstRows = 50;

// Every tenth row a PC of the office (every fifth in the first 50, so that those hold each
// PC once), every tenth a host that is not Windows, the rest off; the PCs take their turns,
// so that each address comes back about every 90 rows.
struct Plan {
    std::vector<std::string> addresses;
    std::map<std::string, char> kind;  // 'p' office PC, 'n' not Windows, 'o' off
};

Plan plan(int rows) {
    Plan p;
    int pcs = 0, others = 0;
    for (int i = 0; i < rows; ++i) {
        std::string address;
        char kind = 'o';
        if (i % 10 == 0 || (i < 45 && i % 5 == 0)) {
            const auto& office = e2e::office();
            address = office[static_cast<std::size_t>(pcs++) % office.size()].address;
            kind = 'p';
        } else {
            ++others;
            // 127.0.30.x and on answer on port 139; 127.0.20.x and on are off.
            const int block = i % 10 == 5 || i % 10 == 7 ? 30 : 20;
            address = "127.0." + std::to_string(block + others / 250) + "." +
                      std::to_string(1 + others % 250);
            kind = block == 30 ? 'n' : 'o';
        }
        p.addresses.push_back(address);
        p.kind[address] = kind;
    }
    return p;
}

// A listener on port 139 of `address` that takes connections and says nothing.
int listen_139(const std::string& address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(139);
    ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(fd, 64) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool fill(const e2e::Inventory& db, const std::vector<std::string>& addresses, int count) {
    std::string sql = "BEGIN;";
    for (int i = 0; i < count; ++i)
        sql += "INSERT INTO System_Information (IP_address, update_flag) VALUES ('" +
               addresses[static_cast<std::size_t>(i)] + "', 0);";
    sql += "COMMIT;";
    std::string error;
    if (!db.exec(sql, error)) std::fprintf(stderr, "bench_batch: %s\n", error.c_str());
    return error.empty();
}

std::string tally(const e2e::Finished& f) {
    const auto at = f.err.rfind("\nstored ");
    if (at == std::string::npos) return "(no tally)";
    return f.err.substr(at + 1, f.err.find('\n', at + 1) - at - 1);
}

int bench(int jobs, int rows) {
    std::string error;
    e2e::OfficeNetwork* network = e2e::OfficeNetwork::get(error);
    if (!network) {
        std::fprintf(stderr, "bench_batch: the office network did not start: %s\n", error.c_str());
        return 1;
    }
    const Plan p = plan(rows);
    std::vector<int> listeners;
    for (const auto& [address, kind] : p.kind) {
        if (kind != 'n') continue;
        const int fd = listen_139(address);
        if (fd < 0) {
            std::fprintf(stderr, "bench_batch: cannot listen on %s:139\n", address.c_str());
            return 1;
        }
        listeners.push_back(fd);
    }
    const std::string many_path = network->folder() + "/bench-many.db";
    const std::string one_path = network->folder() + "/bench-one.db";
    for (const std::string& path : {many_path, one_path}) {
        if (!e2e::Inventory::create(path, network->credentials_file(), error)) {
            std::fprintf(stderr, "bench_batch: %s\n", error.c_str());
            return 1;
        }
    }
    const e2e::Inventory many(many_path), one(one_path);
    if (!fill(many, p.addresses, rows) || !fill(one, p.addresses, kFirstRows)) return 1;
    const auto env = [&](const std::string& path) {
        return std::map<std::string, std::string>{
            {"SANDPIPER_DATABASE", path}, {"SANDPIPER_CREDENTIALS", network->credentials_file()}};
    };

    const auto run_batch = [&](const std::string& path, int n, double& seconds) {
        const auto start = Clock::now();
        const e2e::Finished f = e2e::run({SANDPIPER_CLI, "batch", "--jobs", std::to_string(n)},
                                         env(path), std::chrono::minutes(60));
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return f;
    };
    double many_seconds = 0, one_seconds = 0;
    const e2e::Finished f_many = run_batch(many_path, jobs, many_seconds);
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);  // the largest child reaped so far: the batch
    const e2e::Finished f_one = run_batch(one_path, 1, one_seconds);

    std::map<char, int> kinds;
    for (const std::string& address : p.addresses) ++kinds[p.kind.at(address)];
    std::printf("rows: %d (%d office PC rows, %d not Windows, %d off)\n", rows, kinds['p'],
                kinds['n'], kinds['o']);
    std::printf("--jobs %d: %.1f s wall, %.1f rows/s, peak RSS %ld KiB, exit %d\n  %s\n", jobs,
                many_seconds, rows / many_seconds, usage.ru_maxrss, f_many.status,
                tally(f_many).c_str());
    std::printf("--jobs 1 over the first %d rows: %.1f s wall, %.2f rows/s, exit %d\n  %s\n",
                kFirstRows, one_seconds, kFirstRows / one_seconds, f_one.status,
                tally(f_one).c_str());
    std::printf("--jobs 1 at that pace over %d rows: about %.0f s\n", rows,
                one_seconds * rows / kFirstRows);

    // Each stored row against what one job stored for the same address, or for an address
    // of the same kind (the columns after the address).
    const auto hosts_of = [](const e2e::Inventory& db) { return e2e::host_rows(db); };
    std::map<std::string, e2e::Row> by_address;
    std::map<char, e2e::Row> by_kind;
    for (const e2e::Row& r : hosts_of(one)) {
        by_address[*r[0]] = r;
        by_kind[p.kind.at(*r[0])] = e2e::Row(r.begin() + 1, r.end());
    }
    std::map<std::string, std::vector<e2e::Row>> listing, stored;
    std::map<std::string, int> seen;
    for (const e2e::Row& r : e2e::program_rows(one)) listing[*r[0]].push_back(r);
    for (const e2e::Row& r : e2e::program_rows(many)) stored[*r[0]].push_back(r);
    int unequal = 0, checked = 0;
    for (const e2e::Row& r : hosts_of(many)) {
        const std::string& address = *r[0];
        ++checked;
        ++seen[address];
        const auto same = by_address.find(address);
        const char kind = p.kind.at(address);
        bool equal = false;
        if (same != by_address.end()) {
            equal = same->second == r;
        } else if (kind != 'p' && by_kind.contains(kind)) {
            equal = by_kind.at(kind) == e2e::Row(r.begin() + 1, r.end());
        }
        if (!equal) {
            ++unequal;
            if (unequal <= 5)
                std::fprintf(stderr, "bench_batch: row of %s differs\n", address.c_str());
        }
    }
    for (const auto& [address, rows_of] : stored) {
        std::vector<e2e::Row> want;
        for (int n = 0; n < seen[address]; ++n)
            want.insert(want.end(), listing[address].begin(), listing[address].end());
        if (rows_of != want) {
            ++unequal;
            std::fprintf(stderr, "bench_batch: programs of %s differ\n", address.c_str());
        }
    }
    std::printf("rows checked against one job's: %d, differing: %d\n", checked, unequal);
    for (const int fd : listeners) ::close(fd);
    e2e::OfficeNetwork::shut_down();
    return unequal == 0 && checked == rows ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const int jobs = argc > 1 ? std::atoi(argv[1]) : 64;
    const int rows = argc > 2 ? std::atoi(argv[2]) : 1000;
    if (argc > 3 || jobs < 1 || rows < kFirstRows) {
        std::fprintf(stderr, "usage: bench_batch [JOBS] [ROWS]\n");
        return 2;
    }
    return e2e::run_in_private_network("bench_batch", [=] { return bench(jobs, rows); });
}
