// A stand-in for one Windows PC's NetBIOS name service: answers every node-status request
// that reaches UDP 137 of its own address with the PC's adapter address as the unit ID.
//
//   e2e_node_status_responder ADDRESS AA-BB-CC-DD-EE-FF NAME
//
// It prints "ready" on standard error once the socket is bound and serves until it is
// signalled. SO_REUSEADDR lets it share the port with an nmbd bound to 0.0.0.0:137; the
// kernel hands datagrams for ADDRESS to this, the more specific, socket.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "remote/nbns/NodeStatusCodec.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void on_signal(int) {
    g_stop = 1;
}

bool parse_unit_id(const char* text, sandpiper::nbns::UnitId& out) {
    unsigned v[6];
    char tail = 0;
    if (std::sscanf(text, "%2x-%2x-%2x-%2x-%2x-%2x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                    &tail) != 6)
        return false;
    for (int i = 0; i < 6; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v[i]);
    return true;
}

sandpiper::nbns::NodeName node_name(const std::string& text, std::uint8_t suffix,
                                    std::uint16_t flags) {
    sandpiper::nbns::NodeName n;
    n.name.fill(' ');
    for (std::size_t i = 0; i < text.size() && i < 15; ++i)
        n.name[i] = static_cast<std::uint8_t>(text[i]);
    n.name[15] = suffix;
    n.flags = flags;
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    sandpiper::nbns::UnitId unit_id{};
    if (argc != 4 || !parse_unit_id(argv[2], unit_id)) {
        std::fprintf(stderr, "usage: %s ADDRESS AA-BB-CC-DD-EE-FF NAME\n", argv[0]);
        return 2;
    }
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(sandpiper::nbns::kNameServicePort);
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::inet_pton(AF_INET, argv[1], &local.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        std::fprintf(stderr, "cannot bind %s:137: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    std::fputs("ready\n", stderr);

    sandpiper::nbns::NodeStatusResponse answer;
    answer.unit_id = unit_id;
    // A workstation's usual names: its own (unique) and its workgroup (group).
    answer.names = {node_name(argv[3], 0x00, 0x0400), node_name(argv[3], 0x20, 0x0400),
                    node_name("OFFICE", 0x00, 0x8400)};
    std::vector<std::uint8_t> buffer(1500);
    while (!g_stop) {
        sockaddr_in peer{};
        socklen_t peer_size = sizeof peer;
        const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&peer), &peer_size);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        std::uint16_t transaction_id = 0;
        if (sandpiper::nbns::decode_node_status_request(
                std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)),
                transaction_id) != sandpiper::nbns::WireError::None)
            continue;
        answer.transaction_id = transaction_id;
        const auto reply = sandpiper::nbns::encode_node_status_response(answer);
        ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&peer),
                 peer_size);
    }
    ::close(fd);
    return 0;
}
