#include "probes/ResourceList.h"

#include <limits>

#include "remote/ResourceListFormat.h"

namespace sandpiper {

namespace {

using namespace cm;

// InterfaceType, BusNumber, Version and Revision, before a partial list's Count.
constexpr std::size_t kFullDescriptorHead = 12;

// A cursor over the value that moves only when a read fits.
class Cursor {
  public:
    explicit Cursor(std::string_view data) : data_(data) {}

    bool u32(std::uint32_t& out) {
        if (data_.size() - pos_ < 4) return false;
        out = at32(pos_);
        pos_ += 4;
        return true;
    }
    bool skip(std::size_t n) {
        if (data_.size() - pos_ < n) return false;
        pos_ += n;
        return true;
    }
    // `count` items of `size` bytes, without the product overflowing.
    bool skip_items(std::uint32_t count, std::size_t size) {
        if (count > (data_.size() - pos_) / size) return false;
        pos_ += std::size_t{count} * size;
        return true;
    }
    std::size_t pos() const { return pos_; }
    bool at_end() const { return pos_ == data_.size(); }
    std::uint8_t at8(std::size_t offset) const { return static_cast<std::uint8_t>(data_[offset]); }
    std::uint16_t at16(std::size_t offset) const {
        return static_cast<std::uint16_t>(at8(offset) | (at8(offset + 1) << 8));
    }
    std::uint32_t at32(std::size_t offset) const {
        return std::uint32_t{at16(offset)} | (std::uint32_t{at16(offset + 2)} << 16);
    }

  private:
    std::string_view data_;
    std::size_t pos_ = 0;
};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

std::uint64_t descriptor_bytes(const Cursor& list, std::size_t at) {
    const std::uint8_t type = list.at8(at);
    const std::uint64_t length = list.at32(at + kLengthOffset);
    if (type == kCmResourceTypeMemory) return length;
    if (type != kCmResourceTypeMemoryLarge) return 0;
    const std::uint16_t flags = list.at16(at + kFlagsOffset);
    if (flags & kCmResourceMemoryLarge40) return length << 8;
    if (flags & kCmResourceMemoryLarge48) return length << 16;
    if (flags & kCmResourceMemoryLarge64) return length << 32;
    return length;
}

// Walks the list under one descriptor size; `memory` (when given) receives the sum.
bool walk(std::string_view data, std::size_t descriptor, std::uint64_t* memory) {
    Cursor list(data);
    std::uint32_t full = 0;
    if (!list.u32(full)) return false;
    std::uint64_t total = 0;
    for (std::uint32_t f = 0; f < full; ++f) {
        std::uint32_t partials = 0;
        if (!list.skip(kFullDescriptorHead) || !list.u32(partials)) return false;
        const std::size_t first = list.pos();
        if (!list.skip_items(partials, descriptor)) return false;
        for (std::uint32_t p = 0; p < partials; ++p) {
            total = saturating_add(total, descriptor_bytes(list, first + p * descriptor));
        }
    }
    if (!list.at_end()) return false;
    if (memory) *memory = total;
    return true;
}

}  // namespace

std::optional<std::size_t> resource_list_layout(std::string_view data) {
    for (const std::size_t size : {kPartialDescriptor32, kPartialDescriptor64}) {
        if (walk(data, size, nullptr)) return size;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> resource_list_memory(std::string_view data) {
    const auto layout = resource_list_layout(data);
    if (!layout) return std::nullopt;
    std::uint64_t total = 0;
    walk(data, *layout, &total);
    return total;
}

}  // namespace sandpiper
