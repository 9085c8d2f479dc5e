#pragma once

#include <cstddef>
#include <cstdint>

// The CM_RESOURCE_LIST fields (wdm.h) that the memory value is made of, for the view of this
// computer that writes it and the probe that reads it.
namespace sandpiper::cm {

inline constexpr std::uint8_t kCmResourceTypeMemory = 3;
inline constexpr std::uint8_t kCmResourceTypeMemoryLarge = 7;
inline constexpr std::uint8_t kCmResourceShareDeviceExclusive = 1;
// A large descriptor's Length counts units of 2^8, 2^16 or 2^32 bytes.
inline constexpr std::uint16_t kCmResourceMemoryLarge40 = 0x0200;
inline constexpr std::uint16_t kCmResourceMemoryLarge48 = 0x0400;
inline constexpr std::uint16_t kCmResourceMemoryLarge64 = 0x0800;

// InterfaceType, BusNumber, Version and Revision: a full descriptor up to its partial Count.
inline constexpr std::size_t kFullDescriptorHead = 12;
// Count, one full descriptor's head and its partial Count: the first partial descriptor of a
// list with one full descriptor follows.
inline constexpr std::size_t kListHeaderSize = 4 + kFullDescriptorHead + 4;
// A partial descriptor as 32-bit Windows writes it, and as x64 pads its union with an 8-byte
// affinity. In both, Flags sits at byte 2 and a memory range's Length at byte 12.
inline constexpr std::size_t kPartialDescriptor32 = 16;
inline constexpr std::size_t kPartialDescriptor64 = 20;
inline constexpr std::size_t kFlagsOffset = 2;
inline constexpr std::size_t kLengthOffset = 12;

}  // namespace sandpiper::cm
