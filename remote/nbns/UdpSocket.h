#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <random>

#include "base/FileDescriptor.h"

namespace sandpiper::nbns {

// What the name service's queries share: their UDP socket, their transaction IDs and the
// length of each wait for an answer.

// A UDP socket of the name service's queries, closed on every way out of them.
inline FileDescriptor udp_socket() {
    return FileDescriptor(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
}

// A transaction ID that an answer to some earlier query is unlikely to carry.
inline std::uint16_t fresh_transaction_id() {
    std::random_device device;
    return static_cast<std::uint16_t>(device() & 0xFFFF);
}

// The poll(2) time-out from `now` until `until`, 0 once it has passed.
inline int poll_timeout_ms(std::chrono::steady_clock::time_point now,
                           std::chrono::steady_clock::time_point until) {
    if (until <= now) return 0;
    // Rounded up, so that a wait never wakes just short of its moment and spins.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    return static_cast<int>(ms);
}

}  // namespace sandpiper::nbns
