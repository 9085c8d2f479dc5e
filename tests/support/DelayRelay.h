#pragma once

// A TCP relay that stands for a slow link: it listens on some ports of one loopback address
// and forwards each connection to the same port of a server address, delivering every piece
// it reads a fixed time after it arrived, separately for each direction. Pieces queue up
// behind one another as on a real link, so many requests in flight cost one delay, not one
// each. It can also stand for a host that stops answering part-way through a session.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TcpListener.h"

namespace sandpiper::test {

// From the `count`-th SMB2 request with this command that a client sends on a connection,
// nothing more goes either way, and the connection stays open: a host that hangs at that
// point. A count of 0 never silences.
struct RelaySilence {
    std::uint16_t command = 0;
    int count = 0;
};

class DelayRelay {
  public:
    using Delay = std::chrono::microseconds;
    using Silence = RelaySilence;

    // `to_server` delays what the client sends, `to_client` what the server answers.
    DelayRelay(std::string relay_address, std::string server_address, const std::vector<int>& ports,
               Delay to_server, Delay to_client, Silence silence = {})
        : relay_(std::move(relay_address)),
          server_(std::move(server_address)),
          to_server_(to_server),
          to_client_(to_client),
          silence_(silence) {
        for (const int port : ports) {
            auto listener = std::make_unique<test::TcpListener>(relay_.c_str(),
                                                                static_cast<std::uint16_t>(port));
            if (!listener->ok()) {
                failed_ = true;
                continue;
            }
            listeners_.push_back({std::move(listener), port});
        }
        if (!failed_) accepter_ = std::thread([this] { accept_loop(); });
    }
    ~DelayRelay() {
        stopping_ = true;
        if (accepter_.joinable()) accepter_.join();
        for (auto& t : connections_) t.join();
    }
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;

    bool ok() const { return !failed_; }

  private:
    using Clock = std::chrono::steady_clock;
    struct Listener {
        std::unique_ptr<test::TcpListener> socket;
        int port;
    };
    struct Piece {
        Clock::time_point due;
        std::string bytes;
    };
    // One direction of one connection.
    struct Lane {
        int from;
        int to;
        Delay delay;
        std::deque<Piece> queue;
        bool eof = false;
    };

    static sockaddr_in address_of(const std::string& address, int port) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
        return sa;
    }

    static void no_delay(int fd) {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }

    int connect_to(int port) const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in sa = address_of(server_, port);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
            ::close(fd);
            return -1;
        }
        no_delay(fd);
        return fd;
    }

    void accept_loop() {
        std::vector<pollfd> polls;
        for (const auto& l : listeners_) polls.push_back({l.socket->fd(), POLLIN, 0});
        while (!stopping_) {
            if (::poll(polls.data(), polls.size(), 100) <= 0) continue;
            for (std::size_t i = 0; i < polls.size(); ++i) {
                if (!(polls[i].revents & POLLIN)) continue;
                const int client =
                    ::accept4(listeners_[i].socket->fd(), nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) continue;
                no_delay(client);
                const int server = connect_to(listeners_[i].port);
                if (server < 0) {
                    ::close(client);
                    continue;
                }
                connections_.emplace_back([this, client, server] { relay(client, server); });
            }
        }
    }

    // Takes the whole session-service frames (RFC 1002 4.3.1: a type byte, then a 17-bit
    // length) that `pending` holds from the client, in order, up to the one that silences
    // the connection; what is taken goes into `out`.
    bool take_frames(std::string& pending, int& seen, std::string& out) const {
        while (pending.size() >= 4) {
            const auto b = [&pending](std::size_t i) {
                return static_cast<std::uint8_t>(pending[i]);
            };
            const std::size_t length =
                (static_cast<std::size_t>(b(1) & 1) << 16) | (b(2) << 8) | b(3);
            if (pending.size() < 4 + length) break;
            // A message of the session, not encrypted: its SMB2 header's Command field
            // (MS-SMB2 2.2.1) is at offset 12.
            const bool smb2 = b(0) == 0 && length >= 64 && b(4) == 0xFE && b(5) == 'S';
            if (smb2 && (b(16) | (b(17) << 8)) == silence_.command && ++seen >= silence_.count)
                return true;
            out += pending.substr(0, 4 + length);
            pending.erase(0, 4 + length);
        }
        return false;
    }

    // Both directions of one connection in one thread: what arrives is queued with its due
    // time, and sent when that time comes.
    void relay(int client, int server) {
        Lane lanes[2] = {{client, server, to_server_, {}, false},
                         {server, client, to_client_, {}, false}};
        char buffer[65536];
        bool broken = false;
        bool silent = false;
        int seen = 0;
        std::string pending;
        while (!stopping_ && !broken) {
            const auto now = Clock::now();
            int wait_ms = 100;
            for (auto& lane : lanes) {
                while (!lane.queue.empty() && lane.queue.front().due <= now) {
                    const std::string& bytes = lane.queue.front().bytes;
                    if (::send(lane.to, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
                        static_cast<ssize_t>(bytes.size()))
                        broken = true;
                    lane.queue.pop_front();
                }
                if (lane.eof && lane.queue.empty()) broken = true;
                if (!lane.queue.empty()) {
                    const auto left =
                        std::chrono::ceil<std::chrono::milliseconds>(lane.queue.front().due - now);
                    wait_ms = std::min<int>(wait_ms, static_cast<int>(left.count()));
                }
            }
            if (broken) break;
            pollfd p[2] = {{lanes[0].from, static_cast<short>(lanes[0].eof ? 0 : POLLIN), 0},
                           {lanes[1].from, static_cast<short>(lanes[1].eof ? 0 : POLLIN), 0}};
            if (::poll(p, 2, std::max(wait_ms, 0)) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::recv(lanes[i].from, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    lanes[i].eof = true;
                    continue;
                }
                std::string bytes(buffer, static_cast<std::size_t>(n));
                if (silent) continue;
                if (i == 0 && silence_.count > 0) {
                    pending += bytes;
                    bytes.clear();
                    silent = take_frames(pending, seen, bytes);
                    if (bytes.empty()) continue;
                }
                lanes[i].queue.push_back({Clock::now() + lanes[i].delay, std::move(bytes)});
            }
        }
        ::close(client);
        ::close(server);
    }

    std::string relay_;
    std::string server_;
    Delay to_server_;
    Delay to_client_;
    Silence silence_;
    std::vector<Listener> listeners_;
    bool failed_ = false;
    std::atomic<bool> stopping_{false};
    std::thread accepter_;
    std::vector<std::thread> connections_;
};

}  // namespace sandpiper::test
