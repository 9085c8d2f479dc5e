#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/nbns/NodeStatus.h"
#include "remote/reach/Reachability.h"

// The sweep of `discover`: the survey's own reachability tests, the port test on 139 and 445
// and the adapter-status query, over the addresses the operator named and no others.
namespace sandpiper::cli {

// Addresses started per second unless --rate says otherwise: a /24 in about half a second,
// some 2,000 packets a second at most on the operator's network.
inline constexpr int kDefaultDiscoverRate = 500;
inline constexpr int kMostDiscoverRate = 10000;
// Addresses in flight at once: each holds two sockets and, for a silent address, a neighbour
// entry of the kernel's table (1,024 by default) for the port test's wait.
inline constexpr int kMostInFlight = 256;

struct SweepParts {
    std::function<PortStates(std::string_view target, std::uint16_t port, std::uint16_t also,
                             float wait_seconds, const EventPump& pump)>
        port_check = port_check_pair;
    std::function<NodeStatusOutcome(std::string_view host)> node_status = [](std::string_view h) {
        return query_node_status(h);
    };
    // Whether a host that is silent to node status answers an SMB2 NEGOTIATE on port 445.
    std::function<bool(const std::string& host)> answers_negotiate;
    // Only port 139 is tested, and a PC must answer node status, as SANDPIPER_NETBIOS=required
    // has the survey do.
    bool netbios_required = false;
};

struct SweptHost {
    std::string address;
    bool node_status = false;  // a node-status answer came
    std::string netbios_name;  // the workstation name of that answer, its controls written out
    std::string adapter;       // the unit ID as the survey writes it; empty without an answer
    bool port139 = false, port445 = false;
    // What the survey would take for a Windows PC: SMB on a port, and a non-zero adapter
    // address, or, on port 445 alone, no NetBIOS at all but an SMB2 answer.
    bool windows = false;

    bool answered() const { return node_status || port139 || port445; }
};

// Sweeps `addresses` (dotted IPv4), starting at most `rate` of them a second and holding at
// most `in_flight` at once. `swept` is called on this thread for every address, in the order
// given, as soon as it and every address before it are done.
void sweep(const std::vector<std::string>& addresses, int rate, int in_flight,
           const SweepParts& parts, const std::function<void(const SweptHost&)>& swept);

// One line of the output: address, NetBIOS name, adapter address and which SMB ports answer.
std::string swept_line(const SweptHost& host);

}  // namespace sandpiper::cli
