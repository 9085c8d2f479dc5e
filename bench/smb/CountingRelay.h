#pragma once

// A TCP relay that forwards every byte at once and counts the SMB2 requests that pass it, so
// that clients whose own counters we cannot read (impacket, Samba's `net`) are counted in the
// same way as ours. It listens on some ports of one loopback address and forwards each
// connection to the same port of the server's address. It reads the session-service frames
// (a type byte and a 24-bit length, MS-SMB2 2.1) of both directions; each SMB2 header of a
// client's frame, compound parts included (NextCommand, MS-SMB2 2.2.1.2), is one request. An
// SMB1 or encrypted frame counts as one request. The server's NEGOTIATE responses give the
// dialect each connection ended on.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TcpListener.h"

namespace sandpiper::bench {

class CountingRelay {
  public:
    CountingRelay(std::string relay_address, std::string server_address,
                  const std::vector<int>& ports)
        : relay_(std::move(relay_address)), server_(std::move(server_address)) {
        for (const int port : ports) {
            auto listener = std::make_unique<test::TcpListener>(
                relay_.c_str(), static_cast<std::uint16_t>(port), 64);
            if (!listener->ok()) {
                failed_ = true;
                continue;
            }
            listeners_.push_back({std::move(listener), port});
        }
        if (!failed_) accepter_ = std::thread([this] { accept_loop(); });
    }
    ~CountingRelay() {
        stopping_ = true;
        if (accepter_.joinable()) accepter_.join();
        for (auto& t : connections_) t.join();
    }
    CountingRelay(const CountingRelay&) = delete;
    CountingRelay& operator=(const CountingRelay&) = delete;

    bool ok() const { return !failed_; }

    void reset() {
        requests_ = 0;
        signed_ = 0;
        encrypted_ = 0;
        connections_made_ = 0;
        std::lock_guard lock(mutex_);
        dialects_.clear();
    }
    long requests() const { return requests_; }
    long signed_requests() const { return signed_; }
    // Encrypted frames (MS-SMB2 2.2.41), each counted as one request: their headers are hidden.
    long encrypted_requests() const { return encrypted_; }
    long connections() const { return connections_made_; }
    // The dialects the server chose since the last reset, as "3.1.1" and so on, joined by '+'.
    std::string dialects() const {
        std::lock_guard lock(mutex_);
        std::string all;
        for (const std::uint16_t d : dialects_) {
            char text[16];
            std::snprintf(text, sizeof text, "%x.%x.%x", d >> 8, (d >> 4) & 0xF, d & 0xF);
            std::string name = text;
            if (name.size() > 3 && name.ends_with(".0")) name.resize(name.size() - 2);
            all += (all.empty() ? "" : "+") + name;
        }
        return all.empty() ? "-" : all;
    }

  private:
    struct Listener {
        std::unique_ptr<test::TcpListener> socket;
        int port;
    };

    int connect_to(int port) const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, server_.c_str(), &sa.sin_addr);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
            ::close(fd);
            return -1;
        }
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
                const int server = connect_to(listeners_[i].port);
                if (server < 0) {
                    ::close(client);
                    continue;
                }
                ++connections_made_;
                // Forwarded at once, as the peers themselves send: Nagle's wait for the
                // acknowledgment of a small segment is no part of the clients being measured.
                const int one = 1;
                ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                connections_.emplace_back([this, client, server] { relay(client, server); });
            }
        }
    }

    static std::uint32_t le(const std::string& s, std::size_t at, int bytes) {
        std::uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i)
            v = (v << 8) | static_cast<std::uint8_t>(s[at + static_cast<std::size_t>(i)]);
        return v;
    }

    // Counts what the whole frames at the front of `pending` hold and drops them.
    void take_frames(std::string& pending, bool from_client) {
        while (pending.size() >= 4) {
            const std::size_t length = (static_cast<std::size_t>(le(pending, 1, 1)) << 16) |
                                       (le(pending, 2, 1) << 8) | le(pending, 3, 1);
            if (pending.size() < 4 + length) return;
            const std::string frame = pending.substr(4, length);
            pending.erase(0, 4 + length);
            if (frame.size() < 4 || frame.compare(1, 3, "SMB") != 0) continue;
            const auto kind = static_cast<std::uint8_t>(frame[0]);
            if (kind != 0xFE) {
                if (from_client && (kind == 0xFF || kind == 0xFD)) ++requests_;
                if (from_client && kind == 0xFD) ++encrypted_;
                continue;
            }
            for (std::size_t at = 0; at + 64 <= frame.size();) {
                const std::uint32_t flags = le(frame, at + 16, 4);
                if (from_client) {
                    ++requests_;
                    if (flags & 0x8) ++signed_;  // SMB2_FLAGS_SIGNED
                } else if (le(frame, at + 12, 2) == 0 && (flags & 0x1) && at + 70 <= frame.size()) {
                    // A NEGOTIATE response: DialectRevision follows StructureSize and
                    // SecurityMode (MS-SMB2 2.2.4); 0x02FF only asks for a second negotiate.
                    const auto dialect = static_cast<std::uint16_t>(le(frame, at + 68, 2));
                    if (dialect != 0x02FF) {
                        std::lock_guard lock(mutex_);
                        dialects_.insert(dialect);
                    }
                }
                const std::uint32_t next = le(frame, at + 20, 4);
                if (next == 0) break;
                at += next;
            }
        }
    }

    // Each direction has a thread of its own, so that a side that is slow to read what it is
    // sent never keeps the other side's bytes from being forwarded: a relay that waited on one
    // direction would hold up both peers, which no network does.
    void forward(int from, int to, bool from_client, std::atomic<bool>& open) {
        std::string pending;
        char buffer[65536];
        while (!stopping_ && open) {
            pollfd p{from, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
            if (n <= 0 || ::send(to, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
            pending.append(buffer, static_cast<std::size_t>(n));
            take_frames(pending, from_client);
        }
        open = false;
        ::shutdown(to, SHUT_WR);
    }

    void relay(int client, int server) {
        std::atomic<bool> open{true};
        std::thread replies([&] { forward(server, client, false, open); });
        forward(client, server, true, open);
        replies.join();
        ::close(client);
        ::close(server);
    }

    std::string relay_;
    std::string server_;
    std::vector<Listener> listeners_;
    bool failed_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic<long> requests_{0}, signed_{0}, encrypted_{0}, connections_made_{0};
    mutable std::mutex mutex_;
    std::set<std::uint16_t> dialects_;
    std::thread accepter_;
    std::vector<std::thread> connections_;
};

}  // namespace sandpiper::bench
