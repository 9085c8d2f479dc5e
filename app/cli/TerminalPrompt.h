#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sandpiper::cli {

// Asks one line on the controlling terminal (/dev/tty), so that a redirected standard input
// or output does not swallow the question. With `echo` false the typed characters are not
// shown, as a password prompt should behave. nullopt when there is no terminal or the input
// ends before a line.
std::optional<std::string> ask_on_terminal(std::string_view prompt, bool echo);

}  // namespace sandpiper::cli
