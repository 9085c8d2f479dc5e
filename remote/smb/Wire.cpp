#include "remote/smb/Wire.h"

#include "remote/Utf8.h"

#include <cstring>

namespace sandpiper::smb {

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
    std::uint32_t lo = 0, hi = 0;
    const std::size_t at = pos_;
    if (!u32le(lo) || !u32le(hi)) {
        if (!failed_) pos_ = at;
        return false;
    }
    v = (static_cast<std::uint64_t>(hi) << 32) | lo;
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

Bytes utf16le(std::string_view utf8) {
    Bytes out;
    out.reserve(utf8.size() * 2);
    auto put = [&out](std::uint32_t unit) {
        out.push_back(static_cast<std::uint8_t>(unit));
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
    };
    for (std::size_t i = 0; i < utf8.size();) {
        // A byte that starts no well-formed sequence is carried as the code point of the same
        // value.
        const Utf8Step step = utf8_step(utf8, i);
        std::uint32_t cp = step.code_point;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(0xD800 | (cp >> 10));
            put(0xDC00 | (cp & 0x3FF));
        } else {
            put(cp);
        }
        i += step.length;
    }
    return out;
}

std::string utf8_from_utf16le(ByteView utf16) {
    std::string out;
    out.reserve(utf16.size());
    const std::size_t units = utf16.size() / 2;
    auto unit = [&utf16](std::size_t k) {
        return static_cast<std::uint32_t>(utf16[2 * k] | (utf16[2 * k + 1] << 8));
    };
    for (std::size_t k = 0; k < units; ++k) {
        std::uint32_t cp = unit(k);
        if (cp >= 0xD800 && cp < 0xDC00 && k + 1 < units) {
            const std::uint32_t low = unit(k + 1);
            if (low >= 0xDC00 && low < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++k;
            }
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

Bytes concat(std::initializer_list<ByteView> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace sandpiper::smb
