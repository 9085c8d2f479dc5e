#pragma once

#include <string>
#include <string_view>

namespace sandpiper {

// An operator's switch that one word turns on: true when the variable `name` is that `word`,
// false when it is unset or empty. Any other value is not taken: the switch stays off and
// `warning` says so, ending with `when_off`, what the program does instead.
bool switch_from_environment(const char* name, std::string_view word, std::string_view when_off,
                             std::string& warning);

}  // namespace sandpiper
