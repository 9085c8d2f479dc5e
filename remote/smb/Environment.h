#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

namespace sandpiper::smb {

// What the protocol layers take from the world, passed in so that tests can fix them.
using Random = std::function<void(std::span<std::uint8_t>)>;
using Clock = std::function<std::chrono::steady_clock::time_point()>;
using TimePoint = std::chrono::steady_clock::time_point;
// A pause between retries; a test's clock moves itself on instead of waiting.
using Sleep = std::function<void(std::chrono::milliseconds)>;
// Called again and again while a network wait goes on, on the thread that waits: the window
// repaints and takes its clicks from here.
using WhileWaiting = std::function<void()>;
// The wall clock as a Windows FILETIME: 100-ns ticks since 1601-01-01 UTC.
using FileTimeClock = std::function<std::uint64_t()>;

// getrandom(2) from the kernel's pool.
void system_random(std::span<std::uint8_t> out);
std::uint64_t system_filetime();
inline std::chrono::steady_clock::time_point system_clock_now() {
    return std::chrono::steady_clock::now();
}
void system_sleep(std::chrono::milliseconds duration);

}  // namespace sandpiper::smb
