#pragma once

#include <sys/socket.h>
#include <unistd.h>

namespace sandpiper::nbns {

// A UDP socket of the name service's queries, closed on every way out of them.
class UdpSocket {
  public:
    UdpSocket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~UdpSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

}  // namespace sandpiper::nbns
