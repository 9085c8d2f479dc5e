#include "remote/NetbiosName.h"

#include "base/AsciiText.h"

namespace sandpiper {

NetbiosName padded_netbios_name(std::string_view name, std::uint8_t type) {
    NetbiosName out;
    for (std::size_t i = 0; i + 1 < kNetbiosNameSize; ++i) {
        out[i] = static_cast<std::uint8_t>(ascii_upper(i < name.size() ? name[i] : ' '));
    }
    out[kNetbiosNameSize - 1] = type;
    return out;
}

void put_encoded_name(ByteWriter& w, const NetbiosName& name) {
    w.u8(2 * kNetbiosNameSize);
    for (const std::uint8_t b : name) {
        w.u8(static_cast<std::uint8_t>('A' + (b >> 4)));
        w.u8(static_cast<std::uint8_t>('A' + (b & 0x0F)));
    }
    w.u8(0);
}

}  // namespace sandpiper
