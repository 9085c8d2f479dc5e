#include "probes/ResourceList.h"

#include <limits>

#include "base/Bytes.h"
#include "remote/ResourceListFormat.h"

namespace sandpiper {

namespace {

using namespace cm;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

// The bytes one partial descriptor stands for; `one` holds the whole descriptor.
std::uint64_t descriptor_bytes(ByteView one) {
    ByteReader field(one);
    std::uint8_t type = 0;
    std::uint16_t flags = 0;
    std::uint32_t length = 0;
    field.u8(type);
    field.skip(kFlagsOffset - 1);
    field.u16le(flags);
    field.skip(kLengthOffset - kFlagsOffset - 2);
    field.u32le(length);
    const std::uint64_t bytes = length;
    if (type == kCmResourceTypeMemory) return bytes;
    if (type != kCmResourceTypeMemoryLarge) return 0;
    if (flags & kCmResourceMemoryLarge40) return bytes << 8;
    if (flags & kCmResourceMemoryLarge48) return bytes << 16;
    if (flags & kCmResourceMemoryLarge64) return bytes << 32;
    return bytes;
}

// Walks the list under one descriptor size; `memory` (when given) receives the sum.
bool walk(std::string_view data, std::size_t descriptor, std::uint64_t* memory) {
    ByteReader list(view(data));
    std::uint32_t full = 0;
    if (!list.u32le(full)) return false;
    std::uint64_t total = 0;
    for (std::uint32_t f = 0; f < full; ++f) {
        std::uint32_t partials = 0;
        if (!list.skip(kFullDescriptorHead) || !list.u32le(partials)) return false;
        // Checked by division, so that the count times the size cannot overflow.
        if (partials > list.remaining() / descriptor) return false;
        for (std::uint32_t p = 0; p < partials; ++p) {
            ByteView one;
            list.bytes(descriptor, one);
            total = saturating_add(total, descriptor_bytes(one));
        }
    }
    if (list.remaining() != 0) return false;
    if (memory) *memory = total;
    return true;
}

constexpr std::size_t kLayouts[] = {kPartialDescriptor32, kPartialDescriptor64};

}  // namespace

std::optional<std::size_t> resource_list_layout(std::string_view data) {
    for (const std::size_t size : kLayouts) {
        if (walk(data, size, nullptr)) return size;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> resource_list_memory(std::string_view data) {
    for (const std::size_t size : kLayouts) {
        std::uint64_t total = 0;
        if (walk(data, size, &total)) return total;
    }
    return std::nullopt;
}

}  // namespace sandpiper
