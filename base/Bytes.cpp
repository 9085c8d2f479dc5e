#include "base/Bytes.h"

namespace sandpiper {

bool ByteReader::take(std::size_t n, const std::uint8_t*& p) {
    if (failed_ || n > data_.size() - pos_) {
        failed_ = true;
        return false;
    }
    p = data_.data() + pos_;
    pos_ += n;
    return true;
}

bool ByteReader::u8(std::uint8_t& v) {
    const std::uint8_t* p = nullptr;
    if (!take(1, p)) return false;
    v = p[0];
    return true;
}

bool ByteReader::u16le(std::uint16_t& v) {
    const std::uint8_t* p = nullptr;
    if (!take(2, p)) return false;
    v = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
    return true;
}

bool ByteReader::u32le(std::uint32_t& v) {
    const std::uint8_t* p = nullptr;
    if (!take(4, p)) return false;
    v = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
        (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    return true;
}

bool ByteReader::u64le(std::uint64_t& v) {
    // One take of all eight bytes: a field cut short leaves the cursor where it was.
    const std::uint8_t* p = nullptr;
    if (!take(8, p)) return false;
    v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return true;
}

bool ByteReader::u16be(std::uint16_t& v) {
    const std::uint8_t* p = nullptr;
    if (!take(2, p)) return false;
    v = static_cast<std::uint16_t>((p[0] << 8) | p[1]);
    return true;
}

bool ByteReader::u32be(std::uint32_t& v) {
    const std::uint8_t* p = nullptr;
    if (!take(4, p)) return false;
    v = (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
        (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
    return true;
}

bool ByteReader::bytes(std::size_t n, ByteView& out) {
    const std::uint8_t* p = nullptr;
    if (!take(n, p)) return false;
    out = ByteView{p, n};
    return true;
}

bool ByteReader::copy(std::size_t n, Bytes& out) {
    ByteView v;
    if (!bytes(n, v)) return false;
    out.assign(v.begin(), v.end());
    return true;
}

bool ByteReader::skip(std::size_t n) {
    const std::uint8_t* p = nullptr;
    return take(n, p);
}

bool ByteReader::align(std::size_t n) {
    if (failed_) return false;
    const std::size_t pad = (n - pos_ % n) % n;
    return skip(pad);
}

ByteView ByteReader::window(std::size_t offset, std::size_t length, bool& ok) const {
    ok = offset <= data_.size() && length <= data_.size() - offset;
    if (!ok) return {};
    return data_.subspan(offset, length);
}

ByteWriter& ByteWriter::u8(std::uint8_t v) {
    buf().push_back(v);
    return *this;
}

ByteWriter& ByteWriter::u16le(std::uint16_t v) {
    buf().push_back(static_cast<std::uint8_t>(v));
    buf().push_back(static_cast<std::uint8_t>(v >> 8));
    return *this;
}

ByteWriter& ByteWriter::u32le(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) buf().push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
}

ByteWriter& ByteWriter::u64le(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) buf().push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
}

ByteWriter& ByteWriter::u16be(std::uint16_t v) {
    buf().push_back(static_cast<std::uint8_t>(v >> 8));
    buf().push_back(static_cast<std::uint8_t>(v));
    return *this;
}

ByteWriter& ByteWriter::u32be(std::uint32_t v) {
    for (int i = 3; i >= 0; --i) buf().push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
}

ByteWriter& ByteWriter::bytes(ByteView v) {
    buf().insert(buf().end(), v.begin(), v.end());
    return *this;
}

ByteWriter& ByteWriter::zeros(std::size_t n) {
    buf().insert(buf().end(), n, 0);
    return *this;
}

ByteWriter& ByteWriter::align(std::size_t n, std::size_t base) {
    const std::size_t rel = buf().size() - base;
    return zeros((n - rel % n) % n);
}

void ByteWriter::patch_u16le(std::size_t at, std::uint16_t v) {
    buf().at(at) = static_cast<std::uint8_t>(v);
    buf().at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}

void ByteWriter::patch_u32le(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) buf().at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

Bytes concat(std::initializer_list<ByteView> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace sandpiper
