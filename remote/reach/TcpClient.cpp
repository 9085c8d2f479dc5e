#include "remote/reach/TcpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace sandpiper {

TcpClient::~TcpClient() {
    Close();
}

bool TcpClient::Connect() {
    if (state_ != kClosed) return false;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(RemotePort);
    // Linux takes a connect to 0.0.0.0 as one to this computer; Winsock refuses that address,
    // and a typed "0.0.0.0" must not make this computer answer for a host that is not there.
    if (RemotePort == 0 || inet_pton(AF_INET, RemoteHost.c_str(), &peer.sin_addr) != 1 ||
        peer.sin_addr.s_addr == htonl(INADDR_ANY)) {
        state_ = kError;
        return true;
    }
    fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd_.valid()) {
        state_ = kError;
        return true;
    }
    int rc;
    do {
        rc = ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        state_ = kConnected;
    } else if (errno == EINPROGRESS) {
        state_ = kConnecting;
    } else {
        state_ = kError;
    }
    return true;
}

std::int16_t TcpClient::State() {
    if (state_ != kConnecting) return state_;
    pollfd p{fd_.get(), POLLOUT, 0};
    const int ready = ::poll(&p, 1, 0);
    if (ready < 0) {
        if (errno != EINTR) state_ = kError;
        return state_;
    }
    if (ready == 0) return state_;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
        state_ = kError;
    } else {
        state_ = kConnected;
    }
    return state_;
}

void TcpClient::Close() {
    fd_.reset();
    state_ = kClosed;
}

}  // namespace sandpiper
