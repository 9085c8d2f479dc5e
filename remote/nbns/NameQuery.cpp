#include "remote/nbns/NameQuery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <span>

#include "remote/nbns/UdpSocket.h"

namespace sandpiper {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

std::string query_name_address(std::string_view name, const NameQueryOptions& options) {
    const std::optional<nbns::NetbiosName> wanted = nbns::netbios_name(name);
    if (!wanted) return {};
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(options.port);
    if (::inet_pton(AF_INET, options.server.c_str(), &peer.sin_addr) != 1) return {};
    const bool broadcast = peer.sin_addr.s_addr == htonl(INADDR_BROADCAST);

    const FileDescriptor socket = nbns::udp_socket();
    if (!socket.valid()) return {};
    const int on = 1;
    if (broadcast && ::setsockopt(socket.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        return {};
    }
    const std::uint16_t id = nbns::fresh_transaction_id();
    const std::vector<std::uint8_t> request =
        nbns::encode_name_query_request(id, *wanted, broadcast);

    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + kNameQueryAttempts * kNameQueryRetryInterval;
    std::array<std::uint8_t, 1024> buffer{};
    for (int sent = 0; Clock::now() < deadline;) {
        const Clock::time_point now = Clock::now();
        if (sent < kNameQueryAttempts && now >= start + sent * kNameQueryRetryInterval) {
            (void)::sendto(socket.get(), request.data(), request.size(), MSG_NOSIGNAL,
                           reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
            ++sent;
        }
        const Clock::time_point wake =
            sent < kNameQueryAttempts ? start + sent * kNameQueryRetryInterval : deadline;
        pollfd p{socket.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, nbns::poll_timeout_ms(Clock::now(), wake));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;

        sockaddr_in from{};
        socklen_t from_size = sizeof from;
        const ssize_t n =
            ::recvfrom(socket.get(), buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT,
                       reinterpret_cast<sockaddr*>(&from), &from_size);
        if (n < 0 || static_cast<std::size_t>(n) > buffer.size()) continue;
        // Asked of one server, only that server's answer counts.
        if (!broadcast &&
            (from.sin_addr.s_addr != peer.sin_addr.s_addr || from.sin_port != peer.sin_port)) {
            continue;
        }
        nbns::NameQueryResponse response;
        const auto datagram =
            std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n));
        if (nbns::decode_name_query_response(datagram, response) != nbns::WireError::None ||
            response.transaction_id != id || response.name != *wanted) {
            continue;
        }
        const auto& a = response.addresses.front();
        return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) +
               "." + std::to_string(a[3]);
    }
    return {};
}

}  // namespace sandpiper
