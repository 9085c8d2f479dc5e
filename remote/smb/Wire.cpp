#include "remote/smb/Wire.h"

#include "base/Utf8.h"

#include <algorithm>
#include <cstring>

namespace sandpiper::smb {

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

namespace ndr {

void u32(ByteWriter& w, std::uint32_t v) {
    w.align(4);
    w.u32le(v);
}

bool u32(ByteReader& r, std::uint32_t& v) {
    return r.align(4) && r.u32le(v);
}

Bytes wide_z(std::string_view utf8) {
    Bytes units = utf16le(utf8);
    units.push_back(0);
    units.push_back(0);
    return units;
}

void wide_array(ByteWriter& w, ByteView units) {
    const auto count = static_cast<std::uint32_t>(units.size() / 2);
    w.align(4);
    w.u32le(count).u32le(0).u32le(count).bytes(units);
    w.align(4);
}

bool wide_array(ByteReader& r, std::size_t max_units, std::string& out, std::size_t meant_units) {
    std::uint32_t max_count = 0, offset = 0, actual = 0;
    ByteView chars;
    if (!u32(r, max_count) || !r.u32le(offset) || !r.u32le(actual) || offset != 0 ||
        actual > max_count || actual > max_units || !r.bytes(std::size_t{actual} * 2, chars))
        return false;
    std::size_t units = std::min<std::size_t>(actual, meant_units);
    for (std::size_t i = 0; i < units; ++i) {
        if (chars[2 * i] == 0 && chars[2 * i + 1] == 0) {
            units = i;
            break;
        }
    }
    out = utf8_from_utf16le(chars.first(units * 2));
    return true;
}

}  // namespace ndr

}  // namespace sandpiper::smb
