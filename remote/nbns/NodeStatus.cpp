#include "remote/nbns/NodeStatus.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <span>

#include "remote/nbns/UdpSocket.h"

namespace sandpiper {

namespace {

using Clock = std::chrono::steady_clock;

// Large enough for a response that lists the most names a NUM_NAMES byte can count (255
// entries of 18 bytes, the statistics and the header) with room to spare.
constexpr std::size_t kReceiveBufferSize = 8192;

// One slice of the wait when the caller is to be called back meanwhile.
constexpr int kWaitSliceMs = 50;

NodeStatusOutcome query(std::string_view host, const NodeStatusOptions& options,
                        std::span<std::uint8_t> buffer) {
    NodeStatusOutcome outcome;
    const std::string address(netbios_call_name(host));
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(options.port);
    if (::inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1) return outcome;

    const FileDescriptor socket = nbns::udp_socket();
    if (!socket.valid()) return outcome;
    // A connected socket hears only the host asked, from the port asked: datagrams from any
    // other sender are dropped by the kernel before they reach us.
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        return outcome;
    }

    const std::uint16_t id = nbns::fresh_transaction_id();
    const std::vector<std::uint8_t> request = nbns::encode_node_status_request(id);
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + kNodeStatusBudget;
    int sent = 0;
    Clock::time_point next_send = start;

    for (;;) {
        Clock::time_point now = Clock::now();
        if (now >= deadline) break;
        if (sent < kNodeStatusAttempts && now >= next_send) {
            // A lost send is retried like a lost answer; only the deadline ends the wait.
            (void)::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL);
            ++sent;
            next_send = start + sent * kNodeStatusRetryInterval;
            now = Clock::now();
        }
        const Clock::time_point wake =
            sent < kNodeStatusAttempts && next_send < deadline ? next_send : deadline;
        int wait_ms = nbns::poll_timeout_ms(now, wake);
        if (options.while_waiting) wait_ms = std::min(wait_ms, kWaitSliceMs);
        pollfd p{socket.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, wait_ms);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) {
            if (options.while_waiting) options.while_waiting();
            continue;
        }

        const ssize_t n =
            ::recv(socket.get(), buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT);
        if (n < 0) {
            // Port unreachable: nothing listens there, and waiting longer will not change it.
            if (errno == ECONNREFUSED) break;
            continue;
        }
        // A datagram larger than the buffer was cut by the kernel; it is not read at all.
        if (static_cast<std::size_t>(n) > buffer.size()) continue;

        nbns::NodeStatusResponse response;
        const nbns::WireError error = nbns::decode_node_status_response(
            std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)), response);
        if (error == nbns::WireError::None && response.transaction_id == id) {
            outcome.answered = true;
            outcome.unit_id = response.unit_id;
            outcome.names = std::move(response.names);
            break;
        }
        // Anything else (another transaction, a request, a reply that is cut short or does
        // not parse) is dropped, and the wait goes on for a proper answer.
    }
    return outcome;
}

}  // namespace

std::string_view netbios_call_name(std::string_view name) {
    std::string_view call = name.substr(0, nbns::kNetbiosNameSize);
    while (!call.empty() && call.back() == ' ') call.remove_suffix(1);
    return call;
}

NodeStatusOutcome query_node_status(std::string_view host, const NodeStatusOptions& options) {
    std::vector<std::uint8_t> buffer(kReceiveBufferSize);
    return query(host, options, buffer);
}

std::string format_adapter_address(const nbns::UnitId& unit_id) {
    bool any = false;
    for (std::uint8_t b : unit_id) any = any || b != 0;
    if (!any) return "-1";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < unit_id.size(); ++i) {
        if (i > 0) text += '-';
        text += kHex[unit_id[i] >> 4];
        text += kHex[unit_id[i] & 0x0F];
    }
    return text;
}

std::string DaiMACAddress(std::string_view NomeHost) {
    return DaiMACAddress(NomeHost, {});
}

std::string DaiMACAddress(std::string_view NomeHost, const NodeStatusOptions& options) {
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kReceiveBufferSize]);
    if (!buffer) return {};
    const NodeStatusOutcome outcome =
        query(NomeHost, options, std::span<std::uint8_t>(buffer.get(), kReceiveBufferSize));
    return format_adapter_address(outcome.unit_id);
}

}  // namespace sandpiper
