#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/nbns/NodeStatusCodec.h"

namespace sandpiper {

struct NodeStatusOptions {
    // The name service's UDP port on the host; only tests aim elsewhere.
    std::uint16_t port = nbns::kNameServicePort;
    // When set, the wait is cut into short slices and this is called between them, so that
    // a window stays responsive while the host is asked.
    std::function<void()> while_waiting;
};

// What one node-status query brought back. `answered` is true only for a well-formed
// positive response to our own transaction from the host asked.
struct NodeStatusOutcome {
    bool answered = false;
    nbns::UnitId unit_id{};
    std::vector<nbns::NodeName> names;
};

// The whole wait for an answer, retries included.
inline constexpr std::chrono::milliseconds kNodeStatusBudget{1400};
// Requests are sent at 0, 1 and 2 times this interval from the start.
inline constexpr std::chrono::milliseconds kNodeStatusRetryInterval{450};
inline constexpr int kNodeStatusAttempts = 3;

// The NetBIOS remote name of a host as the adapter-status request carries it: the first
// 16 characters of `name`, without the blanks that pad a shorter one.
std::string_view netbios_call_name(std::string_view name);

// Sends an RFC 1002 node-status request for the wildcard name to the dotted IPv4 address
// that netbios_call_name(host) gives, and waits for the answer. A text that is not a dotted
// address, a send that fails, silence or a reply that does not parse all give an outcome
// with `answered` false and a zero unit ID.
NodeStatusOutcome query_node_status(std::string_view host, const NodeStatusOptions& options = {});

// Six bytes as six upper-case hexadecimal pairs joined by "-", or "-1" when all are zero.
std::string format_adapter_address(const nbns::UnitId& unit_id);

// The adapter address of the host named by `NomeHost` (a dotted IPv4 address), from the unit
// ID of its node-status answer: "00-0C-29-0A-5B-7F", "-1" when there is no answer or the
// unit ID is zero, and the empty text when no receive buffer could be had.
std::string DaiMACAddress(std::string_view NomeHost);
std::string DaiMACAddress(std::string_view NomeHost, const NodeStatusOptions& options);

}  // namespace sandpiper
