#include "remote/Cp932.h"

#include "remote/Registry.h"

namespace sandpiper {

std::size_t cp932_length(std::string_view utf8) {
    std::size_t bytes = 0;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        std::size_t len = 1;
        char32_t cp = lead;
        if (lead >= 0xC0 && lead < 0xE0) {
            len = 2;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            len = 3;
            cp = lead & 0x0F;
        } else if (lead >= 0xF0 && lead < 0xF8) {
            len = 4;
            cp = lead & 0x07;
        } else if (lead >= 0x80) {
            ++bytes;  // a stray continuation byte
            ++i;
            continue;
        }
        if (i + len > utf8.size()) {
            bytes += utf8.size() - i;
            break;
        }
        bool well_formed = true;
        for (std::size_t k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(utf8[i + k]);
            if ((c & 0xC0) != 0x80) {
                well_formed = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!well_formed) {
            ++bytes;
            ++i;
            continue;
        }
        const bool single = cp < 0x80 || (cp >= 0xFF61 && cp <= 0xFF9F);
        bytes += single ? 1 : 2;
        i += len;
    }
    return bytes;
}

std::size_t cp932_value_size(std::uint32_t type, std::string_view data) {
    if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) return cp932_length(data);
    return data.size();
}

}  // namespace sandpiper
