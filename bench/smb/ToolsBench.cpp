// One PC, three clients, side by side in one run: `sandpiper-cli survey` of the PC as the
// operator waits for it (port test, adapter status, logon, the machine's keys and the program
// list), impacket's reg.py querying the PC's Uninstall key recursively, and Samba's own
// `net rpc registry export` of the same key, each a separate process with the same account.
// The PC is a private Samba server in a network namespace of its own that requires signing
// and offers dialects up to 3.1.1; every client reaches it through a relay that forwards at
// once and counts the SMB2 requests. For each tree size and client it prints medians of
// ROUNDS runs: wall time, client CPU (user and system of the child, from wait4), server CPU
// (the Samba processes' CPU time, from /proc), SMB2 requests, the child's peak RSS, and how
// many entries each one listed, so that the outputs can be told to be comparable.
//
// --nested puts the entries in tens, one at the top and nine below it. --no-reg-py leaves
// reg.py out (at 3,000 entries it takes most of a run's time); the survey's listing is then
// checked against net's.
//
//   bench_tools [--cli PATH] [--nested] [--no-reg-py] [ROUNDS [ENTRIES...]]
//                                              (defaults: 3 rounds; 90 300 1000 3000)

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/smb/CountingRelay.h"
#include "bench/smb/ServerCpu.h"
#include "bench/smb/UninstallFixture.h"
#include "bench/support/ChildRun.h"
#include "software/KeyWalk.h"
#include "tests/nbns/Responder.h"
#include "tests/support/samba/SambaServer.h"

using namespace sandpiper;

namespace {

constexpr const char* kServerAddress = "127.0.8.65";
constexpr const char* kRelayAddress = "127.0.8.66";
constexpr const char* kUser = "sp_tools_bench";
constexpr const char* kPassword = "Tern-Ledger-58";
constexpr const char* kUninstall = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const char* kRegPy = "/usr/share/doc/python3-impacket/examples/reg.py";
constexpr const char* kNet = "/usr/bin/net";

enum class Tool { Sandpiper, RegPy, Net };
constexpr Tool kTools[] = {Tool::Sandpiper, Tool::RegPy, Tool::Net};
const char* name_of(Tool t) {
    return t == Tool::Sandpiper ? "sandpiper" : t == Tool::RegPy ? "reg.py" : "net export";
}

struct Sample {
    double wall = 0, client_cpu = 0, server_cpu = 0, requests = 0, rss_mb = 0;
    long signed_requests = 0, encrypted_requests = 0;
    int status = -1;
    int named = 0;  // entries listed with a display name
    int keys = 0;   // entry keys listed (the survey lists programs, not keys)
    std::string dialect;
    std::string err;
};

// The lines of `text` that hold `what`: an entry key below another holds it twice.
int count(const std::string& text, std::string_view what) {
    int n = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) n += line.find(what) != std::string::npos;
    return n;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class Bench {
  public:
    Bench(std::string cli, std::string folder) : cli_(std::move(cli)), folder_(std::move(folder)) {
        std::filesystem::create_directories(folder_);
        credentials_ = folder_ + "/credentials";
        std::ofstream(credentials_)
            << "username = " << kUser << "\npassword = " << kPassword << "\n";
        ::chmod(credentials_.c_str(), 0600);
        // net's own configuration: its caches in this folder, nothing of the machine's.
        net_config_ = folder_ + "/net.conf";
        std::ofstream conf(net_config_);
        conf << "[global]\nworkgroup = WORKGROUP\n";
        for (const char* dir : {"lock directory", "state directory", "cache directory",
                                "private dir", "pid directory", "ncalrpc dir"}) {
            const std::string word(dir);
            const std::string path = folder_ + "/net-" + word.substr(0, word.find(' '));
            std::filesystem::create_directories(path);
            conf << dir << " = " << path << "\n";
        }
    }

    bool init_db() {
        return bench::run_child({cli_, "init-db"}, env(), {}, folder_ + "/init.err").status == 0;
    }

    Sample run(Tool tool, const test::SambaServer& server, bench::CountingRelay& relay) {
        const std::string out = folder_ + "/out";
        std::filesystem::remove(out);
        std::vector<std::string> argv;
        switch (tool) {
            case Tool::Sandpiper:
                argv = {cli_, "survey", kRelayAddress};
                break;
            case Tool::RegPy:
                argv = {"/usr/bin/python3",
                        kRegPy,
                        std::string(kUser) + ":" + kPassword + "@" + kRelayAddress,
                        "-port",
                        "445",
                        "query",
                        "-keyName",
                        kUninstall,
                        "-s"};
                break;
            case Tool::Net:
                argv = {kNet,       "-s", net_config_, "rpc",         "registry", "export",
                        kUninstall, out,  "-I",        kRelayAddress, "-A",       credentials_};
                break;
        }
        relay.reset();
        const double cpu_before = bench::server_cpu_seconds(server.config_path());
        const bench::Ran ran = bench::run_child(
            argv, env(), tool == Tool::Net ? std::string() : out, folder_ + "/err");
        // Let smbd reap the connection process of the session that just ended.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Sample s;
        s.server_cpu = bench::server_cpu_seconds(server.config_path()) - cpu_before;
        s.wall = ran.wall;
        s.client_cpu = ran.cpu;
        s.rss_mb = static_cast<double>(ran.max_rss_kb) / 1024.0;
        s.status = ran.status;
        s.err = ran.err;
        s.requests = static_cast<double>(relay.requests());
        s.signed_requests = relay.signed_requests();
        s.encrypted_requests = relay.encrypted_requests();
        s.dialect = relay.dialects();
        const std::string text = slurp(out);
        if (tool == Tool::Sandpiper) {
            s.named = count(text, "Program ");
        } else {
            s.keys = count(text, "-PROGRAM}");
            s.named = count(text, "DisplayName");
        }
        return s;
    }

  private:
    std::vector<std::pair<std::string, std::string>> env() const {
        return {{"SANDPIPER_CREDENTIALS", credentials_},
                {"SANDPIPER_DATABASE", folder_ + "/SystemData.db"}};
    }

    std::string cli_, folder_, credentials_, net_config_;
};

}  // namespace

int main(int argc, char** argv) {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bench_tools starts smbd in a network namespace and needs root\n");
        return 2;
    }
    std::string cli = SANDPIPER_CLI_PATH;
    bool nested = false;
    std::vector<Tool> tools(std::begin(kTools), std::end(kTools));
    int first = 1;
    for (;;) {
        if (argc > first + 1 && std::string_view(argv[first]) == "--cli") {
            cli = argv[first + 1];
            first += 2;
        } else if (argc > first && std::string_view(argv[first]) == "--nested") {
            nested = true;
            ++first;
        } else if (argc > first && std::string_view(argv[first]) == "--no-reg-py") {
            std::erase(tools, Tool::RegPy);
            ++first;
        } else {
            break;
        }
    }
    const int rounds = argc > first ? std::max(1, std::atoi(argv[first])) : 3;
    std::vector<int> sizes;
    for (int i = first + 1; i < argc; ++i) sizes.push_back(std::max(1, std::atoi(argv[i])));
    if (sizes.empty()) sizes = {90, 300, 1000, 3000};
    for (const char* tool : {kRegPy, kNet}) {
        if (::access(tool, R_OK) != 0) {
            std::fprintf(stderr, "bench_tools: %s is not installed\n", tool);
            return 1;
        }
    }
    if (::unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up") != 0) {
        std::fprintf(stderr, "bench_tools: no network namespace of its own could be made\n");
        return 1;
    }
    const std::string folder =
        std::filesystem::temp_directory_path() / ("sandpiper-tools-" + std::to_string(::getpid()));
    Bench bench(cli, folder);
    if (!bench.init_db()) {
        std::fprintf(stderr, "bench_tools: %s init-db failed\n", cli.c_str());
        return 1;
    }
    testing::Responder responder{kRelayAddress, 137, testing::Responder::Mode::Answer,
                                 nbns::UnitId{0x00, 0x0C, 0x29, 0x54, 0x4F, 0x4C}};
    if (!responder.ok()) {
        std::fprintf(stderr, "bench_tools: node-status responder: %s\n", responder.error().c_str());
        return 1;
    }

    std::printf(
        "One PC (Samba, signing required, dialects to 3.1.1), %s entries, medians of %d "
        "rounds\n%s\n",
        nested ? "nested" : "flat", rounds, cli.c_str());
    std::printf(
        "x: the client's wall time over the survey's; cpu/e, srv/e: CPU ms per entry; req/e: "
        "SMB2 requests per entry; signed: share of requests signed (enc: of frames encrypted); "
        "listed: named entries "
        "(keys)\n");
    std::printf("%7s %-10s %-7s %8s %7s %8s %7s %8s %7s %8s %6s %8s %7s %11s %5s\n", "entries",
                "client", "dialect", "wall s", "x", "cpu s", "cpu/e", "srv s", "srv/e", "requests",
                "req/e", "signed", "RSS MB", "listed", "load");
    int failures = 0;
    for (const int entries : sizes) {
        test::SambaConfig config;
        config.address = kServerAddress;
        config.users = {{kUser, kPassword}};
        config.registry = bench::survey_fixture(entries, nested);
        config.extra_global = {"server signing = mandatory"};
        std::string error;
        auto server = test::SambaServer::start(config, error);
        if (!server) {
            std::fprintf(stderr, "bench_tools: cannot start smbd: %s\n", error.c_str());
            return 1;
        }
        bench::CountingRelay relay{kRelayAddress, kServerAddress, {445, 139}};
        if (!relay.ok()) {
            std::fprintf(stderr, "bench_tools: cannot listen on %s\n", kRelayAddress);
            return 1;
        }
        // Samba starts its registry service for the first client that asks; that start is
        // no client's cost, so one untimed export comes first.
        bench.run(Tool::Net, *server, relay);
        // Rounds outermost, so that a change in the machine's load falls on every client.
        std::map<Tool, std::vector<Sample>> samples;
        double load_low = 1e9, load_high = 0;
        for (int r = 0; r < rounds; ++r) {
            for (const Tool tool : tools) {
                const double load = bench::load_average();
                load_low = std::min(load_low, load);
                load_high = std::max(load_high, load);
                samples[tool].push_back(bench.run(tool, *server, relay));
            }
        }
        const auto pick = [&](Tool tool, double Sample::*field) {
            std::vector<double> v;
            for (const Sample& s : samples[tool]) v.push_back(s.*field);
            return bench::median(v);
        };
        const double survey_wall = pick(Tool::Sandpiper, &Sample::wall);
        // The survey's listing stops after the entry of index kDisplayEntryLimit, as it always
        // has; the other two list the whole tree. Per entry is per entry of the tree all the
        // same: the read-ahead fetches every entry, also those past where the listing stops.
        const int survey_keys = std::min(entries, kDisplayEntryLimit + 1);
        const int survey_named = samples[Tool::Sandpiper].back().named;
        const bool reg_py = samples.contains(Tool::RegPy);
        const int others_named = samples[reg_py ? Tool::RegPy : Tool::Net].back().named;
        // Past the limit the listing holds the named entries among the first keys it visits:
        // known for the flat tree, whose keys it visits in the order they were made.
        const bool whole = survey_keys == entries;
        const bool judged = whole || !nested;
        bool same = (whole ? survey_named == others_named
                           : survey_named == bench::survey_fixture_named(survey_keys)) &&
                    samples[Tool::Net].back().named == others_named &&
                    (!reg_py || samples[Tool::RegPy].back().keys == entries) &&
                    samples[Tool::Net].back().keys == entries;
        for (const Tool tool : tools) {
            const Sample& last = samples[tool].back();
            const double requests = pick(tool, &Sample::requests);
            char listed[32], guarded[16];
            // The share is of the last run's own requests, as are the counts it divides.
            const double share = last.requests > 0 ? 100.0 / last.requests : 0.0;
            if (last.encrypted_requests > 0)
                std::snprintf(guarded, sizeof guarded, "enc %.0f%%",
                              share * static_cast<double>(last.encrypted_requests));
            else
                std::snprintf(guarded, sizeof guarded, "%.0f%%",
                              share * static_cast<double>(last.signed_requests));
            if (tool == Tool::Sandpiper)
                std::snprintf(listed, sizeof listed, "%d", last.named);
            else
                std::snprintf(listed, sizeof listed, "%d (%d)", last.named, last.keys);
            std::printf(
                "%7d %-10s %-7s %8.3f %7.2f %8.3f %7.3f %8.3f %7.3f %8.0f %6.2f %8s %7.1f %11s "
                "%5.1f",
                entries, name_of(tool), last.dialect.c_str(), pick(tool, &Sample::wall),
                pick(tool, &Sample::wall) / survey_wall, pick(tool, &Sample::client_cpu),
                1000 * pick(tool, &Sample::client_cpu) / entries, pick(tool, &Sample::server_cpu),
                1000 * pick(tool, &Sample::server_cpu) / entries, requests, requests / entries,
                guarded, pick(tool, &Sample::rss_mb), listed, (load_low + load_high) / 2);
            int failed = 0;
            for (const Sample& s : samples[tool]) failed += s.status != 0;
            if (failed > 0) {
                ++failures;
                std::printf("  (%d of %d runs failed)", failed, rounds);
                std::istringstream err(last.err);
                for (std::string line; std::getline(err, line);)
                    std::fprintf(stderr, "  %s: %s\n", name_of(tool), line.c_str());
            }
            std::printf("\n");
        }
        if (whole)
            std::printf("%7d %s listed %s", entries, reg_py ? "the three" : "both",
                        same ? "the same named entries" : "DIFFERENT entries");
        else if (judged)
            std::printf(
                "%7d the survey listed %s named entries of the first %d keys, where its listing "
                "stops; reg.py and net all %d",
                entries, same ? "the" : "NOT the", survey_keys, others_named);
        else
            std::printf(
                "%7d the survey listed %d named entries of the first %d keys it visited, where "
                "its listing stops; reg.py and net all %d",
                entries, survey_named, survey_keys, others_named);
        std::printf(" (load average %.1f to %.1f)\n", load_low, load_high);
        if (judged && !same) ++failures;
        std::fflush(stdout);
    }
    std::filesystem::remove_all(folder);
    return failures == 0 ? 0 : 1;
}
