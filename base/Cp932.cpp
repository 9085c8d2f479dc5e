#include "base/Cp932.h"

#include "base/Utf8.h"

namespace sandpiper {

std::size_t cp932_length(std::string_view utf8) {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const Utf8Step step = utf8_step(utf8, i);
        const char32_t cp = step.code_point;
        const bool single = !step.valid || cp < 0x80 || (cp >= 0xFF61 && cp <= 0xFF9F);
        bytes += single ? 1 : 2;
        i += step.length;
    }
    return bytes;
}

}  // namespace sandpiper
