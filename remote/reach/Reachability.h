#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/EventPump.h"
#include "remote/reach/TcpClient.h"

namespace sandpiper {

// The port and wait of the connection test, as both the display run and the batch run use
// them.
inline constexpr std::uint16_t kSessionPort = 139;
inline constexpr float kPortWaitSeconds = 1.5F;
// The batch run's echo time-out.
inline constexpr int kPingTimeoutMs = 1000;

// Normalises the typed address into the target address: four pieces cut at the first three
// dots, each converted as a decimal 16-bit integer (surrounding blanks allowed) and written
// without leading zeros; a piece that is empty, not a number or out of range becomes empty.
// The result always holds three dots.
std::string Address_Check(std::string_view typed);

// The dotted address as a signed 32-bit integer in network byte order: the low eight bits of
// the first part in the lowest-order byte. 0 when a part is missing or not a number.
std::int32_t Address_To_Long(std::string_view text);

// Returns once `seconds` have passed on a monotonic clock, letting the window process its
// events in the meantime (on the timer of PumpedWait, asleep between).
void Wait_Seconds(float seconds, const EventPump& pump);

// The client states of a connection test of two ports of one host.
struct PortStates {
    std::int16_t first = TcpClient::kClosed;
    std::int16_t second = TcpClient::kClosed;
};

// Connects to `port` of `target` and, unless `also` is 0, to `also` at the same moment, and
// waits, asleep on both sockets and pumping events, only until the outcome is known: `port`
// connected; or `port` failed and `also` connected or failed too; or `wait_seconds` passed.
// Then reads each state once and closes both. A handshake that is still going on reads 6;
// 7 is connected. Nothing is sent.
PortStates port_check_pair(std::string_view target, std::uint16_t port, std::uint16_t also,
                           float wait_seconds, const EventPump& pump);

// The state of the test of `port` alone: 7 as soon as the handshake completes, another state
// as soon as it fails, or after `wait_seconds` while it still goes on.
std::int16_t Port_Check(std::string_view target, std::uint16_t port, float wait_seconds,
                        const EventPump& pump);

// Sends one ICMP echo request without data to the IPv4 address (its bytes in network
// order) and waits up to `timeout_ms` for the reply that matches it. Over a datagram
// ("ping") socket when the kernel allows one, else a raw socket; false without either.
using Ipv4Bytes = std::array<std::uint8_t, 4>;
bool Icmp_Echo(const Ipv4Bytes& address, int timeout_ms);
// The same, calling `while_waiting` between the short slices of its wait.
bool Icmp_Echo(const Ipv4Bytes& address, int timeout_ms,
               const std::function<void()>& while_waiting);
using EchoSender = std::function<bool(const Ipv4Bytes& address, int timeout_ms)>;

// True when an echo reply came back. The broadcast address (-1) gives false without sending,
// and so does address 0, the result of a text that cannot be converted: Linux would deliver
// an echo to 0.0.0.0 to this computer itself.
bool Ping_Host(std::string_view address, int timeout_ms);
bool Ping_Host(std::string_view address, int timeout_ms, const EchoSender& send);

}  // namespace sandpiper
