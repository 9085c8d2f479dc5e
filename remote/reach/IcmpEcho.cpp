#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>

#include "base/FileDescriptor.h"
#include "remote/reach/Reachability.h"

namespace sandpiper {

namespace {

constexpr std::uint8_t kEchoRequest = 8;
constexpr std::uint8_t kEchoReply = 0;

std::atomic<std::uint16_t> next_sequence{1};

// The Internet checksum of RFC 1071 over an even number of bytes.
std::uint16_t internet_checksum(const std::uint8_t* data, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2) sum += (data[i] << 8) | data[i + 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// Looks at one received datagram: an echo reply to our identifier and sequence, from the
// address we asked. A raw socket hands over the IP header too, and every ICMP message of the
// host, our own request on loopback included.
bool is_our_reply(const std::uint8_t* data, std::size_t size, bool raw, const Ipv4Bytes& from,
                  std::uint16_t id, std::uint16_t sequence) {
    std::size_t at = 0;
    if (raw) {
        if (size < 20 || (data[0] >> 4) != 4) return false;
        at = static_cast<std::size_t>(data[0] & 0x0F) * 4;
        if (at < 20 || std::memcmp(data + 12, from.data(), 4) != 0) return false;
    }
    if (size < at + 8 || data[at] != kEchoReply || data[at + 1] != 0) return false;
    const auto reply_id = static_cast<std::uint16_t>((data[at + 4] << 8) | data[at + 5]);
    const auto reply_sequence = static_cast<std::uint16_t>((data[at + 6] << 8) | data[at + 7]);
    // A ping socket puts its own identifier into the request and delivers only the replies
    // that carry it, so there the identifier is the kernel's business.
    return reply_sequence == sequence && (!raw || reply_id == id);
}

}  // namespace

bool Icmp_Echo(const Ipv4Bytes& address, int timeout_ms) {
    return Icmp_Echo(address, timeout_ms, {});
}

bool Icmp_Echo(const Ipv4Bytes& address, int timeout_ms,
               const std::function<void()>& while_waiting) {
    bool raw = false;
    FileDescriptor sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
    int fd = sock.get();
    FileDescriptor raw_sock(fd < 0 ? ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP) : -1);
    if (fd < 0) {
        fd = raw_sock.get();
        raw = true;
    }
    if (fd < 0) return false;

    const auto id = static_cast<std::uint16_t>(::getpid() & 0xFFFF);
    const std::uint16_t sequence = next_sequence.fetch_add(1);
    // Type, code, checksum, identifier, sequence number: an echo request with no data.
    std::uint8_t request[8] = {kEchoRequest,
                               0,
                               0,
                               0,
                               static_cast<std::uint8_t>(id >> 8),
                               static_cast<std::uint8_t>(id & 0xFF),
                               static_cast<std::uint8_t>(sequence >> 8),
                               static_cast<std::uint8_t>(sequence & 0xFF)};
    const std::uint16_t checksum = internet_checksum(request, sizeof request);
    request[2] = static_cast<std::uint8_t>(checksum >> 8);
    request[3] = static_cast<std::uint8_t>(checksum & 0xFF);

    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    std::memcpy(&peer.sin_addr.s_addr, address.data(), 4);
    ssize_t sent;
    do {
        sent = ::sendto(fd, request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&peer),
                        sizeof peer);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(sizeof request)) return false;

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    std::uint8_t reply[576];
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        // Cut into short slices when the caller must keep a window responsive meanwhile.
        const int wait_ms = while_waiting ? std::min<int>(static_cast<int>(left.count()), 50)
                                          : static_cast<int>(left.count());
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, wait_ms);
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) {
            if (while_waiting) while_waiting();
            continue;
        }
        const ssize_t got = ::recv(fd, reply, sizeof reply, MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            // An ICMP error for our request (host or network unreachable) arrives here.
            return false;
        }
        if (is_our_reply(reply, static_cast<std::size_t>(got), raw, address, id, sequence)) {
            return true;
        }
    }
}

bool Ping_Host(std::string_view address, int timeout_ms) {
    return Ping_Host(address, timeout_ms,
                     [](const Ipv4Bytes& bytes, int timeout) { return Icmp_Echo(bytes, timeout); });
}

bool Ping_Host(std::string_view address, int timeout_ms, const EchoSender& send) {
    const std::int32_t value = Address_To_Long(address);
    if (value == -1 || value == 0) return false;
    const auto bits = static_cast<std::uint32_t>(value);
    const Ipv4Bytes bytes = {static_cast<std::uint8_t>(bits & 0xFF),
                             static_cast<std::uint8_t>((bits >> 8) & 0xFF),
                             static_cast<std::uint8_t>((bits >> 16) & 0xFF),
                             static_cast<std::uint8_t>((bits >> 24) & 0xFF)};
    return send ? send(bytes, timeout_ms) : false;
}

}  // namespace sandpiper
