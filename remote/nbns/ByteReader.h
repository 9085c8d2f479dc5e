#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace sandpiper::nbns {

// A bounds-checked cursor over one datagram. Every read either succeeds and moves the
// cursor forward, or fails, leaves the cursor where it was and marks the reader failed;
// once failed, every later read fails too, so a chain of reads can be tested once.
class ByteReader {
  public:
    explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

    bool u8(std::uint8_t& out);
    // Network byte order, as every NetBIOS name service field is sent (RFC 1002 4.2.1).
    bool u16be(std::uint16_t& out);
    bool u32be(std::uint32_t& out);
    bool skip(std::size_t count);
    // The next `count` bytes as a view into the datagram.
    bool bytes(std::size_t count, std::span<const std::uint8_t>& out);

    std::size_t position() const { return position_; }
    std::size_t remaining() const { return data_.size() - position_; }
    bool failed() const { return failed_; }

  private:
    bool take(std::size_t count, std::span<const std::uint8_t>& out);

    std::span<const std::uint8_t> data_;
    std::size_t position_ = 0;
    bool failed_ = false;
};

}  // namespace sandpiper::nbns
