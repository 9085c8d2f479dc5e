#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sandpiper::cli {

// Asks one line on the controlling terminal (/dev/tty), so that a redirected standard input
// or output does not swallow the question. With `echo` false the typed characters are not
// shown, as a password prompt should behave, and SIGINT or SIGTERM meanwhile puts the
// terminal back before the program ends. nullopt when there is no terminal, the input ends
// before a line, or the line is longer than any account or password (1023 bytes). The text
// is never copied on the way: a caller that read a password wipes the one string it gets.
std::optional<std::string> ask_on_terminal(std::string_view prompt, bool echo);

}  // namespace sandpiper::cli
