#pragma once

#include <cstdint>
#include <string>

#include "base/FileDescriptor.h"

namespace sandpiper {

// A TCP client shaped like the Winsock control of the window: set RemoteHost and RemotePort,
// Connect, read State, Close. The connection is made on a non-blocking socket and moves
// forward whenever State() is read, so a caller that waits on socket() while pumping its
// window's events sees the handshake complete. Nothing is ever sent.
class TcpClient {
  public:
    // Winsock's State values.
    static constexpr std::int16_t kClosed = 0;
    static constexpr std::int16_t kConnecting = 6;
    static constexpr std::int16_t kConnected = 7;
    static constexpr std::int16_t kError = 9;

    TcpClient() = default;
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;
    ~TcpClient();

    // An IPv4 address in dotted form; names are not looked up, so the window's thread never
    // waits on a resolver.
    std::string RemoteHost;
    std::uint16_t RemotePort = 0;

    // Starts the connection. False, with the state left as it was, when the client is not
    // closed; an address that cannot be used, or a socket that cannot be made, gives the
    // error state.
    bool Connect();
    std::int16_t State();
    void Close();

    // The socket of a connection being made, for a caller that sleeps until it completes
    // (POLLOUT); -1 when there is none.
    int socket() const { return fd_.get(); }

  private:
    FileDescriptor fd_;
    std::int16_t state_ = kClosed;
};

}  // namespace sandpiper
