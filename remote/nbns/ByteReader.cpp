#include "remote/nbns/ByteReader.h"

namespace sandpiper::nbns {

bool ByteReader::take(std::size_t count, std::span<const std::uint8_t>& out) {
    if (failed_ || count > data_.size() - position_) {
        failed_ = true;
        return false;
    }
    out = data_.subspan(position_, count);
    position_ += count;
    return true;
}

bool ByteReader::u8(std::uint8_t& out) {
    std::span<const std::uint8_t> b;
    if (!take(1, b)) return false;
    out = b[0];
    return true;
}

bool ByteReader::u16be(std::uint16_t& out) {
    std::span<const std::uint8_t> b;
    if (!take(2, b)) return false;
    out = static_cast<std::uint16_t>((b[0] << 8) | b[1]);
    return true;
}

bool ByteReader::u32be(std::uint32_t& out) {
    std::span<const std::uint8_t> b;
    if (!take(4, b)) return false;
    out = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
          std::uint32_t{b[3]};
    return true;
}

bool ByteReader::skip(std::size_t count) {
    std::span<const std::uint8_t> b;
    return take(count, b);
}

bool ByteReader::bytes(std::size_t count, std::span<const std::uint8_t>& out) {
    return take(count, out);
}

}  // namespace sandpiper::nbns
