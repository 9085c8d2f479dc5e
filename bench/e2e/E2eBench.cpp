// The batch run over the office network of the end-to-end tests, in this process and with
// the same runs and platform as sandpiper-cli, so that the SMB client's round trips can be
// counted. Per PC it prints the programs listed, the time beyond the port test's wait (the
// wait itself measured, not assumed) and the registry round trips, as medians over rounds;
// every round starts from a flag reset.
//
//   bench_e2e [ROUNDS]      (default 3)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/HeadlessWindow.h"
#include "app/PlatformServices.h"
#include "app/Runs.h"
#include "remote/smb/SmbConnector.h"
#include "tests/e2e/network/Inventory.h"
#include "tests/e2e/network/OfficeNetwork.h"
#include "tests/e2e/network/PrivateNetwork.h"

using namespace sandpiper;
using Clock = std::chrono::steady_clock;

namespace {

struct HostSample {
    double beyond_wait = 0;  // seconds
    std::uint64_t round_trips = 0;
    int programs = 0;
};

// A headless window that marks where each batch row starts: the run shows the rows left in
// txtNokori at the start of every row and once more after the last.
class TimedWindow final : public HeadlessWindow {
  public:
    TimedWindow(smb::SmbConnector& connector, const double& waited)
        : connector_(connector), waited_(waited) {}

    void set_text(Field field, std::string_view text) override {
        if (field == Field::txtNokori && !text.empty()) mark();
        HeadlessWindow::set_text(field, text);
    }

    std::vector<HostSample> samples;

  private:
    void mark() {
        const auto now = Clock::now();
        const auto trips = connector_.stats().round_trips;
        if (started_) {
            HostSample s;
            s.beyond_wait =
                std::chrono::duration<double>(now - start_).count() - (waited_ - waited_at_start_);
            s.round_trips = trips - trips_at_start_;
            // The list still holds the row's programs; the next row clears it.
            for (int r = 0; r < row_count(); ++r) s.programs += row_text(r, 1).empty() ? 0 : 1;
            samples.push_back(s);
        }
        started_ = true;
        start_ = now;
        trips_at_start_ = trips;
        waited_at_start_ = waited_;
    }

    smb::SmbConnector& connector_;
    const double& waited_;
    bool started_ = false;
    Clock::time_point start_;
    std::uint64_t trips_at_start_ = 0;
    double waited_at_start_ = 0;
};

std::vector<HostSample> one_round(const std::shared_ptr<smb::SmbConnector>& connector,
                                  const Settings& settings) {
    PlatformServices platform(connector, settings);
    RunServices services = platform.services();
    // The port test is the fixed wait; its time is measured so that it can be taken off.
    double waited = 0;
    const auto port_check = services.port_check;
    services.port_check = [&waited, port_check](std::string_view target, std::uint16_t port,
                                                float seconds, const EventPump& pump) {
        const auto t = Clock::now();
        const auto state = port_check(target, port, seconds, pump);
        waited += std::chrono::duration<double>(Clock::now() - t).count();
        return state;
    };
    TimedWindow window(*connector, waited);
    Runs runs(window, services);
    runs.bind_buttons(
        [&](Button b, std::function<void()> handler) { window.on_click(b, std::move(handler)); });
    window.click(Button::Command4);  // flag reset: every row pending, no programs
    window.click(Button::Command3);  // the batch
    return window.samples;
}

const char* role_text(e2e::Role role) {
    switch (role) {
        case e2e::Role::Windows:
            return "answers";
        case e2e::Role::Refuses:
            return "refuses the operator";
        case e2e::Role::EmptyUninstall:
            return "empty Uninstall key";
        case e2e::Role::SambaNameService:
            return "not a Windows PC";
        case e2e::Role::Silent:
            return "nothing listens";
    }
    return "";
}

template <typename T>
T median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int bench(int rounds) {
    std::string error;
    e2e::OfficeNetwork* network = e2e::OfficeNetwork::get(error);
    if (!network) {
        std::fprintf(stderr, "bench_e2e: the office network did not start: %s\n", error.c_str());
        return 1;
    }
    const std::string database = network->folder() + "/bench.db";
    if (!e2e::Inventory::create(database, network->credentials_file(), error) ||
        !e2e::fill_office_inventory(e2e::Inventory(database), error)) {
        std::fprintf(stderr, "bench_e2e: %s\n", error.c_str());
        return 1;
    }
    ::setenv("SANDPIPER_DATABASE", database.c_str(), 1);
    const Settings settings = read_settings(process_environment());
    auto connector = std::make_shared<smb::SmbConnector>(
        std::make_shared<smb::CredentialsSource>(
            smb::Credentials{e2e::kOperator, "", e2e::kOperatorPassword}),
        connector_options(settings));

    std::vector<std::vector<HostSample>> by_row(e2e::batch_order().size());
    for (int round = 0; round < rounds; ++round) {
        const auto samples = one_round(connector, settings);
        if (samples.size() != e2e::batch_order().size()) {
            std::fprintf(stderr, "bench_e2e: round %d saw %zu rows, not %zu\n", round + 1,
                         samples.size(), e2e::batch_order().size());
            return 1;
        }
        for (std::size_t i = 0; i < e2e::batch_order().size(); ++i) by_row[i].push_back(samples[i]);
    }

    std::printf("batch over %zu rows, median of %d rounds (each after a flag reset)\n",
                e2e::batch_order().size(), rounds);
    std::printf("%-4s %-12s %-22s %9s %15s %12s\n", "row", "address", "PC", "programs",
                "beyond wait s", "round trips");
    double total = 0;
    for (std::size_t i = 0; i < e2e::batch_order().size(); ++i) {
        const e2e::Pc& pc = e2e::pc(e2e::batch_order()[i]);
        std::vector<double> beyond;
        std::vector<std::uint64_t> trips;
        std::vector<int> programs;
        for (const HostSample& s : by_row[i]) {
            beyond.push_back(s.beyond_wait);
            trips.push_back(s.round_trips);
            programs.push_back(s.programs);
        }
        total += median(beyond);
        std::printf("%-4zu %-12s %-22s %9d %15.3f %12llu\n", i + 1, pc.address.c_str(),
                    (pc.label + ", " + role_text(pc.role)).c_str(), median(programs),
                    median(beyond), static_cast<unsigned long long>(median(trips)));
    }
    std::printf("sum of the medians beyond the waits: %.3f s\n", total);
    e2e::OfficeNetwork::shut_down();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    if (argc > 2 || rounds < 1) {
        std::fprintf(stderr, "usage: bench_e2e [ROUNDS]\n");
        return 2;
    }
    return e2e::run_in_private_network("bench_e2e", [rounds] { return bench(rounds); });
}
