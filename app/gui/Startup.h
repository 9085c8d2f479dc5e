#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "app/gui/Form1.h"
#include "app/gui/InstanceLock.h"

namespace sandpiper {

inline constexpr std::string_view kAlreadyRunning = "２重起動はできません";

// The program's start-up: the previous-instance test, then Form1 shown in its empty form
// with the list's columns. When another instance runs, `tell` gets the refusal and no
// window is made. Ending the program through the window releases `lock` first, so it must
// outlive the window.
std::unique_ptr<Form1> start_up(InstanceLock& lock,
                                const std::function<void(std::string_view)>& tell);

}  // namespace sandpiper
