#pragma once

#include <string>

#include "app/Window.h"

namespace sandpiper {

// The labelled text that the copy button puts on the clipboard: eight field lines, then one
// line per row of the program list, each line ending in CR LF. Fields are copied exactly as
// they stand, nothing trimmed and no unit added.
std::string Summary_Text(const Window& window);

}  // namespace sandpiper
