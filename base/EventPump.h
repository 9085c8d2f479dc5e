#pragma once

#include <functional>

namespace sandpiper {

// Lets the window process its pending events; the runs call it at their fixed points.
using EventPump = std::function<void()>;

}  // namespace sandpiper
