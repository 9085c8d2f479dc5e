#include "app/cli/Discover.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "app/Summary.h"
#include "remote/reach/HostReach.h"

namespace sandpiper::cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kGroupName = 0x8000;  // RFC 1002 4.2.18, NAME_FLAGS: G
constexpr std::uint8_t kWorkstationSuffix = 0x00;

std::string name_text(const nbns::NodeName& name) {
    std::string text(name.name.begin(), name.name.end() - 1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return escape_controls(text);
}

// The computer's own name: its unique workstation name, else the first name it gave.
std::string computer_name(const std::vector<nbns::NodeName>& names) {
    for (const nbns::NodeName& n : names) {
        if (n.name.back() == kWorkstationSuffix && (n.flags & kGroupName) == 0) return name_text(n);
    }
    return names.empty() ? std::string() : name_text(names.front());
}

std::string hex_pairs(const nbns::UnitId& unit_id) {
    std::string out;
    for (const std::uint8_t byte : unit_id) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X", byte);
        if (!out.empty()) out += '-';
        out += pair;
    }
    return out;
}

SweptHost probe(const std::string& address, const SweepParts& parts) {
    SweptHost host;
    host.address = address;
    // Both tests at the same moment: a silent address costs the longer wait, not the sum.
    NodeStatusOutcome status;
    std::thread asking([&status, &parts, &address] { status = parts.node_status(address); });
    const PortStates ports =
        parts.port_check(address, kSessionPort, parts.netbios_required ? 0 : kDirectSmbPort,
                         kPortWaitSeconds, EventPump{});
    asking.join();
    host.port139 = ports.first == TcpClient::kConnected;
    host.port445 = ports.second == TcpClient::kConnected;
    host.node_status = status.answered;
    if (status.answered) {
        host.netbios_name = computer_name(status.names);
        host.adapter = hex_pairs(status.unit_id);
    }
    const bool smb = host.port139 || host.port445;
    if (status.answered) {
        host.windows = smb && format_adapter_address(status.unit_id) != "-1";
    } else if (host.port445 && !parts.netbios_required && parts.answers_negotiate) {
        host.windows = parts.answers_negotiate(address);
    }
    return host;
}

}  // namespace

void sweep(const std::vector<std::string>& addresses, int rate, int in_flight,
           const SweepParts& parts, const std::function<void(const SweptHost&)>& swept) {
    const std::size_t count = addresses.size();
    std::vector<std::optional<SweptHost>> done(count);
    std::mutex mutex;  // guards `done`
    std::condition_variable finished;
    std::atomic<std::size_t> next{0};
    const Clock::time_point start = Clock::now();
    const auto interval = std::chrono::duration<double>(1.0 / std::max(rate, 1));
    const auto work = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            // The i-th address starts no sooner than its turn at the rate asked.
            std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                      interval * static_cast<double>(i)));
            SweptHost host = probe(addresses[i], parts);
            {
                std::lock_guard lock{mutex};
                done[i] = std::move(host);
            }
            finished.notify_one();
        }
    };
    std::vector<std::thread> workers;
    const std::size_t worker_count = std::min<std::size_t>(count, std::max(in_flight, 1));
    for (std::size_t w = 0; w < worker_count; ++w) workers.emplace_back(work);
    for (std::size_t shown = 0; shown < count; ++shown) {
        std::unique_lock lock{mutex};
        finished.wait(lock, [&] { return done[shown].has_value(); });
        const SweptHost host = std::move(*done[shown]);
        done[shown].reset();
        lock.unlock();
        swept(host);
    }
    for (std::thread& worker : workers) worker.join();
}

std::string swept_line(const SweptHost& host) {
    std::string smb = host.port139 && host.port445 ? "139,445"
                      : host.port139               ? "139"
                      : host.port445               ? "445"
                                                   : "no";
    char line[160];
    std::snprintf(line, sizeof line, "%-15s  %-15s  %-17s  SMB %s\n", host.address.c_str(),
                  host.netbios_name.empty() ? "-" : host.netbios_name.c_str(),
                  host.adapter.empty() ? "-" : host.adapter.c_str(), smb.c_str());
    return line;
}

}  // namespace sandpiper::cli
