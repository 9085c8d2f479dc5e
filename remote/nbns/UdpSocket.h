#pragma once

#include <sys/socket.h>

#include "remote/FileDescriptor.h"

namespace sandpiper::nbns {

// A UDP socket of the name service's queries, closed on every way out of them.
inline FileDescriptor udp_socket() {
    return FileDescriptor(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
}

}  // namespace sandpiper::nbns
