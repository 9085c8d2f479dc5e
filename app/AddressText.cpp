#include "app/AddressText.h"

#include "remote/reach/HostName.h"
#include "remote/reach/Reachability.h"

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

bool is_address_or_host_name(std::string_view typed) {
    if (Is_Host_Name(typed)) return true;
    // Address_Check writes each piece without leading zeros, a negative one with its sign
    // and a failed one empty; its three dots are always there.
    const std::string target = Address_Check(typed);
    std::string_view rest = target;
    for (int piece = 0; piece < 4; ++piece) {
        const std::size_t dot = rest.find('.');
        const std::string_view digits = rest.substr(0, dot);
        if (digits.empty() || digits.size() > 3 ||
            digits.find_first_not_of("0123456789") != std::string_view::npos ||
            std::stoi(std::string(digits)) > 255)
            return false;
        rest.remove_prefix(dot == std::string_view::npos ? rest.size() : dot + 1);
    }
    return true;
}

}  // namespace sandpiper
