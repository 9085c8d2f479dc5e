#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sandpiper {

// How one pending host of a batch ended.
enum class HostOutcome {
    Stored,       // its row and every program of it, in one transaction
    Unreachable,  // off, unreachable, or no address in its row: normal in a batch
    NotWindows,   // answered without an adapter address: normal in a batch
    Refused,      // answered, but its registry or logon refused us
    Broken,       // the connection broke after the connect; nothing of it was stored
    NotStored,    // surveyed, but the database did not take it
    NotReached,   // the batch ended before its turn; still pending
    Skipped,      // no longer pending when its turn came
    // Surveyed, but another run sharing the file stored the row first; nothing was added.
    StoredElsewhere,
};
inline constexpr std::size_t kHostOutcomes = 9;

// A different PC answered at a host row's address than the one the row was stored from: the
// adapter addresses and host names the row held, and those read now. A value that either side
// lacks is not compared: an empty stored value is a row never surveyed, an empty read one an
// adapter address not known (NetBIOS off).
struct HostMove {
    std::string stored_adapter, now_adapter, stored_name, now_name;
};
// The move, when `stored_*` and `now_*` differ: the adapter addresses where both are known,
// else the host names without regard to case.
std::optional<HostMove> host_move(std::string stored_adapter, std::string now_adapter,
                                  std::string stored_name, std::string now_name);
// "stored 00-1B-21-3C-4D-5E, now 52-54-00-12-34-56": the adapter addresses when they differ,
// else the host names.
std::string move_change(const HostMove& move);
// "a different PC answers at 10.0.0.5: stored …, now …".
std::string moved_line(std::string_view at, const HostMove& move);

// What one host's step gives back to the batch loop.
struct HostResult {
    HostOutcome outcome = HostOutcome::Stored;
    // For the operator, without the address; empty for a stored host.
    std::string reason;
    // The walk ended the way that ends the whole batch run.
    bool end_batch = false;
    // Another scanner of a shared database held the row: worth coming back to at the end.
    bool held_elsewhere = false;
    // Set by the store when a different PC answered at the row's address.
    std::optional<HostMove> moved = {};
};

// The tally of one batch run, for the operator and for the command line's exit status.
struct BatchReport {
    // The database could not be used at all; nothing was surveyed.
    bool database_unusable = false;
    std::string database_problem;
    std::array<std::int64_t, kHostOutcomes> counts{};
    // The addresses of the hosts counted in unstored(), in the order they ended, so that
    // the operator knows which PCs to see to.
    std::vector<std::string> unstored_hosts;

    static constexpr bool is_unstored(HostOutcome o) {
        return o == HostOutcome::Refused || o == HostOutcome::Broken ||
               o == HostOutcome::NotStored || o == HostOutcome::NotReached;
    }
    std::int64_t count(HostOutcome o) const { return counts[static_cast<std::size_t>(o)]; }
    void add(HostOutcome o, std::string_view host) {
        ++counts[static_cast<std::size_t>(o)];
        if (is_unstored(o)) unstored_hosts.emplace_back(host);
    }
    // Hosts that answered but are not stored: what the operator must act on.
    std::int64_t unstored() const {
        std::int64_t n = 0;
        for (std::size_t i = 0; i < kHostOutcomes; ++i)
            if (is_unstored(static_cast<HostOutcome>(i))) n += counts[i];
        return n;
    }
};

// "stored 3, off or unreachable 1, not Windows 0, refused 1, broken 0, not stored 0", then
// ", not reached N" when the batch ended early and ", stored by another run N" when another
// run stored some of its hosts first.
std::string tally_line(const BatchReport& report);
// The window's message when hosts that answered were not stored, with the first ten of them
// named, e.g. "2 台のデータを保存できませんでした（ログオンまたはアクセスの拒否 1 台、
// データベースに書き込めません 1 台）：10.0.0.5、10.0.0.9", and "ほか N 台" after the tenth.
std::string unstored_message(const BatchReport& report);

}  // namespace sandpiper
