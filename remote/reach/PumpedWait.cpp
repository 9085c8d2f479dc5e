#include "remote/reach/PumpedWait.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace sandpiper {

PumpedWait::PumpedWait(Clock::time_point deadline, EventPump pump)
    : deadline_(deadline), pump_(std::move(pump)), next_pump_(Clock::now()) {}

bool PumpedWait::wait(std::span<pollfd> sockets) {
    Clock::time_point now = Clock::now();
    if (now >= deadline_) return false;
    if (pump_ && now >= next_pump_) {
        pump_();
        now = Clock::now();
        next_pump_ = now + kPumpInterval;
        if (now >= deadline_) return false;
    }
    const Clock::time_point wake = pump_ ? std::min(deadline_, next_pump_) : deadline_;
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(wake - now);
    // ppoll, not poll: a time-out rounded down to whole milliseconds would wake just short
    // of the moment and go round again without sleeping.
    timespec timeout{};
    timeout.tv_sec = static_cast<std::time_t>(left.count() / 1'000'000'000);
    timeout.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
    const int ready = ::ppoll(sockets.data(), sockets.size(), &timeout, nullptr);
    return ready >= 0 || errno == EINTR;
}

PumpedWait::Clock::time_point deadline_after(float seconds) {
    const PumpedWait::Clock::time_point now = PumpedWait::Clock::now();
    if (!(seconds > 0.0F)) return now;
    const std::chrono::duration<double> wanted(static_cast<double>(seconds));
    return now + std::chrono::duration_cast<PumpedWait::Clock::duration>(wanted);
}

}  // namespace sandpiper
