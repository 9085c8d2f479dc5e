#include "remote/reach/Reachability.h"

#include <poll.h>

#include <array>
#include <cstddef>

#include "remote/reach/PumpedWait.h"

namespace sandpiper {

void Wait_Seconds(float seconds, const EventPump& pump) {
    PumpedWait waiting(deadline_after(seconds), pump);
    while (waiting.wait({})) {
    }
}

PortStates port_check_pair(std::string_view target, std::uint16_t port, std::uint16_t also,
                           float wait_seconds, const EventPump& pump) {
    PumpedWait waiting(deadline_after(wait_seconds), pump);
    std::array<TcpClient, 2> clients;
    const std::size_t count = also == 0 ? 1 : 2;
    const std::uint16_t ports[] = {port, also};
    for (std::size_t i = 0; i < count; ++i) {
        clients[i].RemoteHost = std::string(target);
        clients[i].RemotePort = ports[i];
        clients[i].Connect();
    }
    const auto known = [&] {
        const std::int16_t first = clients[0].State();
        if (first == TcpClient::kConnected) return true;
        if (first == TcpClient::kConnecting) return false;
        return count == 1 || clients[1].State() != TcpClient::kConnecting;
    };
    while (!known()) {
        std::array<pollfd, 2> sockets{};
        std::size_t watched = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (clients[i].State() == TcpClient::kConnecting)
                sockets[watched++] = {clients[i].socket(), POLLOUT, 0};
        }
        if (!waiting.wait(std::span(sockets.data(), watched))) break;
    }
    PortStates states{clients[0].State(), count == 2 ? clients[1].State() : TcpClient::kClosed};
    for (TcpClient& client : clients) client.Close();
    return states;
}

std::int16_t Port_Check(std::string_view target, std::uint16_t port, float wait_seconds,
                        const EventPump& pump) {
    return port_check_pair(target, port, 0, wait_seconds, pump).first;
}

}  // namespace sandpiper
