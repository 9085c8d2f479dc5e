#include "app/AddressText.h"

namespace sandpiper {

std::string ascii_address_text(std::string_view typed) {
    std::string out;
    out.reserve(typed.size());
    for (std::size_t i = 0; i < typed.size(); ++i) {
        // U+FF0E to U+FF19 are EF BC 8E to EF BC 99 in UTF-8.
        if (i + 2 < typed.size() && typed[i] == '\xEF' && typed[i + 1] == '\xBC') {
            const auto last = static_cast<unsigned char>(typed[i + 2]);
            if (last == 0x8E || (last >= 0x90 && last <= 0x99)) {
                out += last == 0x8E ? '.' : static_cast<char>('0' + (last - 0x90));
                i += 2;
                continue;
            }
        }
        out += typed[i];
    }
    return out;
}

}  // namespace sandpiper
