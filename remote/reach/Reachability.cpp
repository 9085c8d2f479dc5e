#include "remote/reach/Reachability.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace sandpiper {

void Wait_Seconds(float seconds, const EventPump& pump) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const std::chrono::duration<double> wanted(static_cast<double>(seconds));
    // A short nap between pumps keeps the window responsive without burning a core.
    constexpr std::chrono::duration<double> kNap = std::chrono::milliseconds(2);
    for (;;) {
        const auto elapsed = Clock::now() - start;
        if (!(elapsed < wanted)) return;
        if (pump) pump();
        const std::chrono::duration<double> left = wanted - (Clock::now() - start);
        if (left > std::chrono::duration<double>::zero()) {
            std::this_thread::sleep_for(std::min(left, kNap));
        }
    }
}

std::int16_t Port_Check(std::string_view target, std::uint16_t port, float wait_seconds,
                        const EventPump& pump) {
    TcpClient client;
    client.RemoteHost = std::string(target);
    client.RemotePort = port;
    client.Connect();
    Wait_Seconds(wait_seconds, pump);
    const std::int16_t state = client.State();
    client.Close();
    return state;
}

}  // namespace sandpiper
