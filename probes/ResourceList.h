#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace sandpiper {

// A CM_RESOURCE_LIST (wdm.h) as the registry keeps it in a REG_RESOURCE_LIST value: a count
// of full descriptors, each an interface type, a bus number and a partial list (version,
// revision, count, partial descriptors). A partial descriptor is 16 bytes when written by
// 32-bit Windows and 20 on x64, where its union is widened by an 8-byte affinity; the list
// does not say which, so the size is the one under which the counts account for every byte.

// The descriptor size (16 or 20) under which `data` is exactly one well-formed list, or
// nothing when it fits neither.
std::optional<std::size_t> resource_list_layout(std::string_view data);

// The bytes in all memory ranges of the list: the lengths of its CmResourceTypeMemory
// descriptors, and of its CmResourceTypeMemoryLarge ones scaled by their
// CM_RESOURCE_MEMORY_LARGE_40/48/64 flag. Nothing when the layout is not known. The sum
// saturates instead of wrapping.
std::optional<std::uint64_t> resource_list_memory(std::string_view data);

}  // namespace sandpiper
