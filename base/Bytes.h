#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace sandpiper {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// A bounds-checked reader of the fields of one message or datagram, little-endian as SMB and
// NDR send them, or in network order as the NetBIOS name service does. Every read either succeeds
// and moves the cursor, or fails and leaves the cursor where it was; once a read has failed the
// reader stays failed, so a chain of reads can be checked once at its end.
class ByteReader {
  public:
    explicit ByteReader(ByteView data) : data_(data) {}

    bool u8(std::uint8_t& v);
    bool u16le(std::uint16_t& v);
    bool u32le(std::uint32_t& v);
    bool u64le(std::uint64_t& v);
    bool u16be(std::uint16_t& v);
    bool u32be(std::uint32_t& v);
    bool bytes(std::size_t n, ByteView& out);
    bool copy(std::size_t n, Bytes& out);
    bool skip(std::size_t n);
    // Moves the cursor to the next multiple of `n` counted from the start of the data.
    bool align(std::size_t n);

    // The part [offset, offset + length) of the whole data, or an empty view when it does not
    // lie inside it; `ok` tells an empty window apart from a bad one.
    ByteView window(std::size_t offset, std::size_t length, bool& ok) const;

    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return failed_ ? 0 : data_.size() - pos_; }
    bool failed() const { return failed_; }
    ByteView rest() const { return failed_ ? ByteView{} : data_.subspan(pos_); }
    ByteView data() const { return data_; }

  private:
    bool take(std::size_t n, const std::uint8_t*& p);

    ByteView data_;
    std::size_t pos_ = 0;
    bool failed_ = false;
};

// Appends fields, little-endian or in network order, to a byte vector; `patch_*` fill in a field
// written earlier once its value (an offset or a length) is known.
class ByteWriter {
  public:
    ByteWriter() = default;
    explicit ByteWriter(Bytes& out) : out_(&out) {}

    ByteWriter& u8(std::uint8_t v);
    ByteWriter& u16le(std::uint16_t v);
    ByteWriter& u32le(std::uint32_t v);
    ByteWriter& u64le(std::uint64_t v);
    ByteWriter& u16be(std::uint16_t v);
    ByteWriter& u32be(std::uint32_t v);
    ByteWriter& bytes(ByteView v);
    ByteWriter& zeros(std::size_t n);
    ByteWriter& align(std::size_t n, std::size_t base = 0);

    void patch_u16le(std::size_t at, std::uint16_t v);
    void patch_u32le(std::size_t at, std::uint32_t v);

    std::size_t size() const { return buf().size(); }
    Bytes& buf() { return out_ ? *out_ : own_; }
    const Bytes& buf() const { return out_ ? *out_ : own_; }
    Bytes take() { return std::move(buf()); }

  private:
    Bytes own_;
    Bytes* out_ = nullptr;
};

inline ByteView view(const Bytes& b) {
    return ByteView{b.data(), b.size()};
}
inline ByteView view(std::string_view s) {
    return ByteView{reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
Bytes concat(std::initializer_list<ByteView> parts);

}  // namespace sandpiper
