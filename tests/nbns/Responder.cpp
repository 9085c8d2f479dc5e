#include "Responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sandpiper::testing {

namespace {

// Answers node-status requests as `mode` says.
Responder::Handler node_status(Responder::Mode mode, nbns::UnitId unit_id,
                               std::vector<nbns::NodeName> names) {
    return [mode, unit_id, names = std::move(names)](
               std::span<const std::uint8_t> datagram) -> std::optional<std::vector<std::uint8_t>> {
        std::uint16_t id = 0;
        if (nbns::decode_node_status_request(datagram, id) != nbns::WireError::None) {
            return std::nullopt;
        }
        if (mode == Responder::Mode::Silent) return std::vector<std::uint8_t>{};
        nbns::NodeStatusResponse response;
        response.transaction_id =
            mode == Responder::Mode::OtherTransaction ? static_cast<std::uint16_t>(id + 1) : id;
        response.names = names;
        response.unit_id = unit_id;
        std::vector<std::uint8_t> reply = nbns::encode_node_status_response(response);
        if (mode == Responder::Mode::Truncated) {
            reply.resize(reply.size() - nbns::kStatisticsSize + 3);
        }
        return reply;
    };
}

}  // namespace

Responder::Responder(const std::string& address, std::uint16_t port, Mode mode,
                     nbns::UnitId unit_id, std::vector<nbns::NodeName> names)
    : Responder(address, port, node_status(mode, unit_id, std::move(names))) {}

Responder::Responder(const std::string& address, std::uint16_t port, Handler handler)
    : handler_(std::move(handler)) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
        error_ = "not an IPv4 address: " + address;
        return;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::pipe2(stop_, O_CLOEXEC) != 0) {
        error_ = std::string("binding the responder: ") + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return;
    }
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
    fd_ = fd;
    thread_ = std::thread([this] { serve(); });
}

Responder::~Responder() {
    if (thread_.joinable()) {
        const char byte = 0;
        // The serving thread waits for this byte; it must not be lost to a signal.
        while (::write(stop_[1], &byte, 1) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    for (int fd : {fd_, stop_[0], stop_[1]}) {
        if (fd >= 0) ::close(fd);
    }
}

nbns::NodeName Responder::name(const std::string& text, std::uint8_t suffix, std::uint16_t flags) {
    nbns::NodeName n;
    n.name.fill(' ');
    std::memcpy(n.name.data(), text.data(), std::min<std::size_t>(text.size(), 15));
    n.name[15] = suffix;
    n.flags = flags;
    return n;
}

void Responder::serve() {
    std::vector<std::uint8_t> buffer(2048);
    for (;;) {
        pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents != 0) return;
        if ((p[0].revents & POLLIN) == 0) continue;
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &from_length);
        if (n < 0) continue;
        const std::optional<std::vector<std::uint8_t>> reply =
            handler_({buffer.data(), static_cast<std::size_t>(n)});
        if (!reply) continue;
        ++requests_;
        if (reply->empty()) continue;
        (void)::sendto(fd_, reply->data(), reply->size(), 0, reinterpret_cast<sockaddr*>(&from),
                       from_length);
    }
}

}  // namespace sandpiper::testing
