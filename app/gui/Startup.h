#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "app/gui/Form1.h"
#include "app/gui/InstanceLock.h"

namespace sandpiper {

inline constexpr std::string_view kAlreadyRunning = "２重起動はできません";

// Said on standard error, before the toolkit would abort, when no display can be reached.
inline constexpr std::string_view kNoDisplay =
    "sandpiper: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set). Without a "
    "display, use sandpiper-cli, for example: sandpiper-cli survey [ADDRESS]";

// Whether the window has a display to go to: DISPLAY or WAYLAND_DISPLAY is set, or a platform
// is named, in QT_QPA_PLATFORM or with -platform, which is then left to the toolkit.
bool display_expected(int argc, char** argv);

// The program's start-up: the previous-instance test, then Form1 shown in its empty form
// with the list's columns. When another instance runs, `tell` gets the refusal and no
// window is made. Ending the program through the window releases `lock` first, so it must
// outlive the window.
std::unique_ptr<Form1> start_up(InstanceLock& lock,
                                const std::function<void(std::string_view)>& tell);

}  // namespace sandpiper
