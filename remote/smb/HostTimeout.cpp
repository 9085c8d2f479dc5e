#include "remote/smb/HostTimeout.h"

#include <cstdint>

namespace sandpiper::smb {

std::optional<std::chrono::milliseconds> parse_host_timeout(std::string_view text) {
    // Whole seconds, then at most three decimals: nothing the C library would read in its
    // own way (signs, exponents, hexadecimal, "inf", the locale's decimal comma).
    std::int64_t ms = 0;
    std::size_t i = 0;
    std::size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        ms = ms * 10 + (text[i] - '0');
        if (ms > 86400) return std::nullopt;
    }
    ms *= 1000;
    if (i < text.size() && text[i] == '.') {
        ++i;
        std::int64_t scale = 100;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
            if (scale == 0) return std::nullopt;
            ms += (text[i] - '0') * scale;
            scale /= 10;
        }
    }
    if (i != text.size() || digits == 0 || ms <= 0 || ms > 86400 * 1000) return std::nullopt;
    return std::chrono::milliseconds(ms);
}

}  // namespace sandpiper::smb
