#include "remote/smb/NetBios.h"

#include "remote/NetbiosName.h"

namespace sandpiper::smb::netbios {

Bytes frame(ByteView message) {
    ByteWriter w;
    const auto n = static_cast<std::uint32_t>(message.size());
    w.u8(kSessionMessage)
        .u8(static_cast<std::uint8_t>(n >> 16))
        .u8(static_cast<std::uint8_t>(n >> 8));
    w.u8(static_cast<std::uint8_t>(n)).bytes(message);
    return w.take();
}

Bytes session_request(std::string_view called, std::string_view calling) {
    ByteWriter names;
    put_encoded_name(names, padded_netbios_name(called, 0x20));
    put_encoded_name(names, padded_netbios_name(calling, 0x00));
    const Bytes payload = names.take();
    ByteWriter w;
    const auto n = static_cast<std::uint32_t>(payload.size());
    w.u8(kSessionRequest)
        .u8(0)
        .u8(static_cast<std::uint8_t>(n >> 8))
        .u8(static_cast<std::uint8_t>(n));
    w.bytes(view(payload));
    return w.take();
}

void FrameReader::feed(ByteView bytes) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

FrameReader::Result FrameReader::next(std::uint8_t& type, Bytes& payload) {
    while (true) {
        if (bad_) return Result::Bad;
        ByteReader r{ByteView{buffer_}.subspan(start_)};
        std::uint8_t t = 0, b1 = 0, b2 = 0, b3 = 0;
        if (!r.u8(t) || !r.u8(b1) || !r.u8(b2) || !r.u8(b3)) return Result::NeedMore;
        if (t != kSessionMessage && t != kPositiveResponse && t != kNegativeResponse &&
            t != kRetargetResponse && t != kKeepAlive) {
            bad_ = true;
            return Result::Bad;
        }
        // Only a session message may use the length's high byte (the E bit elsewhere, RFC 1002).
        if (t != kSessionMessage && (b1 & 0xFE) != 0) {
            bad_ = true;
            return Result::Bad;
        }
        const std::size_t length = (static_cast<std::size_t>(b1) << 16) | (b2 << 8) | b3;
        ByteView body;
        if (!r.bytes(length, body)) return Result::NeedMore;
        start_ += 4 + length;
        if (t == kKeepAlive) continue;
        type = t;
        payload.assign(body.begin(), body.end());
        return Result::Packet;
    }
}

}  // namespace sandpiper::smb::netbios
