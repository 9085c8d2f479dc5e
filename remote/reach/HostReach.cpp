#include "remote/reach/HostReach.h"

#include <string_view>

#include "base/AsciiText.h"
#include "remote/reach/TcpClient.h"

namespace sandpiper {

HostReach::HostReach(bool netbios_required, Parts parts)
    : netbios_required_(netbios_required), parts_(std::move(parts)) {}

std::int16_t HostReach::port_check(std::string_view target, std::uint16_t port, float wait_seconds,
                                   const EventPump& pump) {
    {
        std::lock_guard lock{mutex_};
        direct_only_.erase(std::this_thread::get_id());
    }
    const bool direct = !netbios_required_ && port != kDirectSmbPort;
    const PortStates states =
        parts_.port_check(target, port, direct ? kDirectSmbPort : 0, wait_seconds, pump);
    if (states.first == TcpClient::kConnected || !direct) return states.first;
    if (states.second != TcpClient::kConnected) return states.first;
    std::lock_guard lock{mutex_};
    direct_only_[std::this_thread::get_id()] = upper_ascii(target);
    return states.second;
}

std::string HostReach::adapter_address(std::string_view NomeHost) {
    const NodeStatusOutcome outcome = parts_.node_status(NomeHost);
    const std::string text = format_adapter_address(outcome.unit_id);
    if (outcome.answered || text != "-1" || netbios_required_) return text;
    bool direct_only = false;
    {
        std::lock_guard lock{mutex_};
        const auto mine = direct_only_.find(std::this_thread::get_id());
        direct_only = mine != direct_only_.end() && mine->second == upper_ascii(NomeHost);
    }
    if (direct_only && parts_.answers_negotiate(std::string{netbios_call_name(NomeHost)}))
        return "";
    return text;
}

}  // namespace sandpiper
