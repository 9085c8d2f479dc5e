#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/EventPump.h"
#include "remote/nbns/NodeStatus.h"
#include "remote/reach/Reachability.h"

namespace sandpiper {

// SMB over TCP without NetBIOS (MS-SMB2 2.1, "Direct TCP").
inline constexpr std::uint16_t kDirectSmbPort = 445;

// The reachability tests and the adapter query as the runs see them, with room for a PC that
// has NetBIOS over TCP/IP turned off: such a PC refuses port 139 and is silent on UDP 137,
// but serves SMB on port 445. Unless NetBIOS is required:
// - port 445 is tried at the same moment as port 139, and a host that does not connect on
//   port 139 in its wait is reached on port 445 when that connected in the same wait;
// - a host reached on port 445 alone, silent to node status, that answers an SMB2 NEGOTIATE
//   there, has an unknown adapter address: the empty text, which lets a run go on.
// A host that answers node status with the all-zero address stays "-1".
class HostReach {
  public:
    struct Parts {
        // port_check_pair's: `also` is 0 when only `port` is to be tested.
        std::function<PortStates(std::string_view target, std::uint16_t port, std::uint16_t also,
                                 float wait_seconds, const EventPump& pump)>
            port_check;
        std::function<NodeStatusOutcome(std::string_view host)> node_status;
        // Whether the host answers an SMB2 NEGOTIATE on port 445.
        std::function<bool(const std::string& host)> answers_negotiate;
    };

    // With `netbios_required` a host must answer on port 139 and give its adapter address by
    // node status, or it is not surveyed.
    HostReach(bool netbios_required, Parts parts);

    // The state of the connection test of `port` (the runs pass 139), tested together with
    // port 445 unless NetBIOS is required: 7 when either connected, and the test ends as soon
    // as that is known.
    std::int16_t port_check(std::string_view target, std::uint16_t port, float wait_seconds,
                            const EventPump& pump);
    // DaiMACAddress's text, or the empty text for a host without NetBIOS (see above).
    std::string adapter_address(std::string_view NomeHost);

  private:
    bool netbios_required_;
    Parts parts_;
    std::mutex mutex_;
    // The last target that connected on port 445 but not on the port asked, for each thread
    // that tests hosts: surveys run side by side each ask about the host of their own test.
    std::map<std::thread::id, std::string> direct_only_;
};

}  // namespace sandpiper
