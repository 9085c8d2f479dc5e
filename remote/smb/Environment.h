#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

namespace sandpiper::smb {

// What the protocol layers take from the world, passed in so that tests can fix them.
using Random = std::function<void(std::span<std::uint8_t>)>;
using Clock = std::function<std::chrono::steady_clock::time_point()>;
// The wall clock as a Windows FILETIME: 100-ns ticks since 1601-01-01 UTC.
using FileTimeClock = std::function<std::uint64_t()>;

// getrandom(2) from the kernel's pool.
void system_random(std::span<std::uint8_t> out);
std::uint64_t system_filetime();
inline std::chrono::steady_clock::time_point system_clock_now() {
    return std::chrono::steady_clock::now();
}

}  // namespace sandpiper::smb
