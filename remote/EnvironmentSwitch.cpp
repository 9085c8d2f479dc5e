#include "remote/EnvironmentSwitch.h"

#include <cstdlib>

namespace sandpiper {

bool switch_from_environment(const char* name, std::string_view word, std::string_view when_off,
                             std::string& warning) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return false;
    if (std::string_view{value} == word) return true;
    warning = std::string(name) + "=" + value + " is not \"" + std::string(word) + "\"; " +
              std::string(when_off);
    return false;
}

}  // namespace sandpiper
