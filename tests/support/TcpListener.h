#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace sandpiper::test {

// A listening TCP socket on an IPv4 address of this computer, closed when it goes. The kernel
// completes every connection to it; nothing is read or answered unless the owner accepts.
// Port 0 lets the kernel pick a free port, which port() then gives.
class TcpListener {
  public:
    explicit TcpListener(const char* address = "127.0.0.1", std::uint16_t port = 0,
                         int backlog = 8) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return;
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        socklen_t length = sizeof sa;
        if (::inet_pton(AF_INET, address, &sa.sin_addr) != 1 ||
            ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
            ::listen(fd_, backlog) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &length) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        port_ = ntohs(sa.sin_port);
    }
    ~TcpListener() {
        if (fd_ >= 0) ::close(fd_);
    }
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    std::uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// A host that neither takes nor refuses a connection, as one behind a firewall that drops
// it: a listener whose accept queue is full (a backlog of none, holding one connection that
// is never accepted), so the kernel drops every further SYN and a connect goes unanswered.
class SilentListener {
  public:
    explicit SilentListener(const char* address = "127.0.0.1", std::uint16_t port = 0)
        : listener_(address, port, 0) {
        if (!listener_.ok()) return;
        filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(listener_.port());
        ::inet_pton(AF_INET, address, &sa.sin_addr);
        if (filler_ >= 0 && ::connect(filler_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            ::close(filler_);
            filler_ = -1;
        }
    }
    ~SilentListener() {
        if (filler_ >= 0) ::close(filler_);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    bool ok() const { return listener_.ok() && filler_ >= 0; }
    std::uint16_t port() const { return listener_.port(); }

  private:
    TcpListener listener_;
    int filler_ = -1;
};

}  // namespace sandpiper::test
