#pragma once

#include <poll.h>

#include <chrono>
#include <span>

#include "base/EventPump.h"

namespace sandpiper {

// How often a wait lets the window process its events: often enough that it repaints and
// takes a click without a lag anyone notices, seldom enough that a long wait costs nothing.
inline constexpr std::chrono::milliseconds kPumpInterval{20};

// A wait until a deadline that sleeps in the kernel on the sockets it is given. A window's
// wait pumps its events on a timer of its own: once when the wait begins to block and then
// every kPumpInterval, so that the sockets, not a loop, decide when the wait wakes.
class PumpedWait {
  public:
    using Clock = std::chrono::steady_clock;

    PumpedWait(Clock::time_point deadline, EventPump pump);

    // Blocks until one of `sockets` has one of the events asked for, the pump is due, or the
    // deadline comes; the caller then looks at its sockets again. False, without blocking,
    // once the deadline has passed or the wait cannot be made.
    bool wait(std::span<pollfd> sockets);

  private:
    Clock::time_point deadline_;
    EventPump pump_;
    Clock::time_point next_pump_;
};

// The deadline `seconds` from now; now itself for a time that is not positive.
PumpedWait::Clock::time_point deadline_after(float seconds);

}  // namespace sandpiper
