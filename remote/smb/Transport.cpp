#include "remote/smb/Transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace sandpiper::smb {

namespace {

std::atomic<std::uint64_t> g_connections{0};

// How long one slice of a wait lasts when the caller is to be called back between slices:
// short enough that a window stays responsive.
constexpr int kWaitSliceMs = 50;

// The clock a wait reads, and what it calls between its slices.
struct Waiting {
    const Clock& clock;
    const WhileWaiting& between;
};

int remaining_ms(TimePoint deadline, const Clock& clock) {
    // Rounded up: a wait that ends has reached its deadline, never stopped just short of it.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock());
    if (left.count() <= 0) return 0;
    return static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30));
}

// Waits for `events` on `fd` until the deadline; false on time-out. With `wake_fd`, a wait
// it ends early sets `*woken` and is true.
bool wait_for(int fd, short events, TimePoint deadline, const Waiting& w, int wake_fd = -1,
              bool* woken = nullptr) {
    while (true) {
        const int left = remaining_ms(deadline, w.clock);
        const int slice = w.between ? std::min(left, kWaitSliceMs) : left;
        pollfd p[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
        const int n = ::poll(p, wake_fd >= 0 ? 2 : 1, slice);
        if (n > 0 && p[0].revents != 0) return true;
        if (n > 0 && woken != nullptr) {
            *woken = true;
            return true;
        }
        if (n < 0 && errno != EINTR) return false;
        if (n == 0 && slice == left) return false;
        if (w.between) w.between();
    }
}

// Whether `host` names the computer a reader of it would take it for. The resolver reads the
// old numeric forms too: "10.0.0.010" is 10.0.0.8 to it (octal) and "10.1" is 10.0.0.1, and
// a text of digits and dots that is no address at all ("10.0.0.-1") goes to DNS and its
// search domains. An address is therefore taken only in the dotted-decimal form; anything
// else numeric-looking reaches no computer. Host names are left to the resolver.
bool names_what_it_says(const std::string& host) {
    in_addr parsed{};
    if (::inet_pton(AF_INET, host.c_str(), &parsed) == 1) return true;
    if (::inet_aton(host.c_str(), &parsed) != 0) return false;
    const bool numeric_looking =
        !host.empty() && host.find_first_not_of("0123456789.- ") == std::string::npos;
    return !numeric_looking;
}

// The "any" address names no computer; Linux would connect it to this one, whose registry
// must never be read in a target's place.
bool unspecified(const addrinfo& ai) {
    if (ai.ai_family == AF_INET && ai.ai_addrlen >= sizeof(sockaddr_in))
        return reinterpret_cast<const sockaddr_in*>(ai.ai_addr)->sin_addr.s_addr == INADDR_ANY;
    if (ai.ai_family == AF_INET6 && ai.ai_addrlen >= sizeof(sockaddr_in6))
        return IN6_IS_ADDR_UNSPECIFIED(
            &reinterpret_cast<const sockaddr_in6*>(ai.ai_addr)->sin6_addr);
    return false;
}

// A connected, non-blocking TCP socket to host:port, or -1; `timed_out` tells a silent host
// from one that refused.
FileDescriptor connect_tcp(const std::string& host, std::uint16_t port, TimePoint deadline,
                           const Waiting& waiting, bool& timed_out) {
    timed_out = false;
    if (!names_what_it_says(host)) return {};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) return {};
    FileDescriptor result;
    for (addrinfo* ai = found; ai && !result.valid(); ai = ai->ai_next) {
        if (unspecified(*ai)) continue;
        FileDescriptor fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                   ai->ai_protocol));
        if (!fd.valid()) continue;
        if (::connect(fd.get(), ai->ai_addr, ai->ai_addrlen) == 0) {
            result = std::move(fd);
            break;
        }
        if (errno == EINPROGRESS && !wait_for(fd.get(), POLLOUT, deadline, waiting)) {
            timed_out = true;
        } else if (errno == EINPROGRESS) {
            int error = 0;
            socklen_t len = sizeof error;
            if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0) {
                result = std::move(fd);
                break;
            }
        }
    }
    ::freeaddrinfo(found);
    if (result.valid()) {
        const int one = 1;
        ::setsockopt(result.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ++g_connections;
    }
    return result;
}

}  // namespace

std::uint64_t tcp_connections_opened() {
    return g_connections.load();
}

TcpChannel::~TcpChannel() {
    fd_.reset();
}

void TcpChannel::shutdown() {
    // Another thread may be waiting on the socket: shutting it down wakes that wait (the
    // socket reads as closed), where closing the descriptor under it would not, and could
    // hand its number to another connection meanwhile. It is closed with the channel.
    shut_ = true;
    if (fd_.valid()) ::shutdown(fd_.get(), SHUT_RDWR);
}

ChannelError TcpChannel::open(const std::string& host, const TransportOptions& options,
                              std::unique_ptr<TcpChannel>& out, TimePoint deadline) {
    const Waiting waiting{options.clock, options.while_waiting};
    auto until = [&](std::chrono::milliseconds timeout) {
        return std::min(deadline, options.clock() + timeout);
    };
    bool silent = false;
    FileDescriptor fd =
        connect_tcp(host, options.direct_port, until(options.connect_timeout), waiting, silent);
    if (fd.valid()) {
        out.reset(new TcpChannel(std::move(fd), options.direct_port, options, deadline));
        return ChannelError::None;
    }
    if (!options.try_netbios) return ChannelError::Unreachable;
    // A host that let 445 time out has already cost the full wait; one that answers on 139
    // answers at once, so that try is kept short.
    const auto netbios_timeout =
        silent ? std::min(options.connect_timeout, options.netbios_after_silence)
               : options.connect_timeout;
    fd = connect_tcp(host, options.netbios_port, until(netbios_timeout), waiting, silent);
    if (!fd.valid()) return ChannelError::Unreachable;
    std::unique_ptr<TcpChannel> channel{
        new TcpChannel(std::move(fd), options.netbios_port, options, deadline)};
    // Only the address is known, so the server is called by the name every SMB server
    // answers to; the caller's name is ours.
    const ChannelError sent =
        channel->send_raw(view(netbios::session_request("*SMBSERVER", "SANDPIPER")));
    if (sent != ChannelError::None) return sent;
    std::uint8_t type = 0;
    Bytes payload;
    const ChannelError got = channel->receive_packet(type, payload);
    if (got != ChannelError::None) return got;
    if (type != netbios::kPositiveResponse) return ChannelError::Refused;
    out = std::move(channel);
    return ChannelError::None;
}

TimePoint TcpChannel::io_deadline() const {
    return std::min(TimePoint(TimePoint::duration(deadline_.load())), clock_() + io_timeout_);
}

ChannelError TcpChannel::send_raw(ByteView bytes) {
    if (!fd_.valid() || shut_) return ChannelError::Closed;
    const auto deadline = io_deadline();
    const Waiting waiting{clock_, while_waiting_};
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_for(fd_.get(), POLLOUT, deadline, waiting)) return ChannelError::Timeout;
            continue;
        }
        return ChannelError::Closed;
    }
    return ChannelError::None;
}

ChannelError TcpChannel::receive_packet(std::uint8_t& type, Bytes& payload, int wake_fd,
                                        bool* woken) {
    if (!fd_.valid() || shut_) return ChannelError::Closed;
    const auto deadline = io_deadline();
    const Waiting waiting{clock_, while_waiting_};
    std::uint8_t chunk[16384];
    while (true) {
        switch (reader_.next(type, payload)) {
            case netbios::FrameReader::Result::Packet:
                return ChannelError::None;
            case netbios::FrameReader::Result::Bad:
                return ChannelError::Malformed;
            case netbios::FrameReader::Result::NeedMore:
                break;
        }
        const ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
        if (n > 0) {
            reader_.feed(ByteView{chunk, static_cast<std::size_t>(n)});
            continue;
        }
        if (n == 0) return ChannelError::Closed;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait_for(fd_.get(), POLLIN, deadline, waiting, wake_fd, woken))
                return ChannelError::Timeout;
            if (woken != nullptr && *woken) return ChannelError::None;
            continue;
        }
        return ChannelError::Closed;
    }
}

ChannelError TcpChannel::send(ByteView message) {
    if (message.size() > netbios::kMaxMessage) return ChannelError::Malformed;
    return send_raw(view(netbios::frame(message)));
}

ChannelError TcpChannel::receive(Bytes& message) {
    bool woken = false;
    return receive_unless_woken(message, -1, woken);
}

ChannelError TcpChannel::receive_unless_woken(Bytes& message, int wake_fd, bool& woken) {
    woken = false;
    std::uint8_t type = 0;
    const ChannelError e = receive_packet(type, message, wake_fd, &woken);
    if (e != ChannelError::None || woken) return e;
    return type == netbios::kSessionMessage ? ChannelError::None : ChannelError::Malformed;
}

}  // namespace sandpiper::smb
