#pragma once

#include <cstdint>

namespace sandpiper {

// Win32 error codes, as the registry functions of advapi32 return them. The runs act on
// these numbers, so every registry root speaks them, whatever it is built on.
using Status = std::uint32_t;

namespace win32 {
inline constexpr Status ERROR_SUCCESS = 0;
inline constexpr Status ERROR_FILE_NOT_FOUND = 2;
inline constexpr Status ERROR_ACCESS_DENIED = 5;
inline constexpr Status ERROR_INVALID_HANDLE = 6;
inline constexpr Status ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr Status ERROR_NOT_SUPPORTED = 50;
inline constexpr Status ERROR_INVALID_PARAMETER = 87;
inline constexpr Status ERROR_BAD_NETPATH = 53;
inline constexpr Status ERROR_NETWORK_ACCESS_DENIED = 65;
inline constexpr Status ERROR_SEM_TIMEOUT = 121;
inline constexpr Status ERROR_MORE_DATA = 234;
inline constexpr Status ERROR_NO_MORE_ITEMS = 259;
inline constexpr Status ERROR_LOGON_FAILURE = 1326;
inline constexpr Status RPC_S_SERVER_UNAVAILABLE = 1722;
inline constexpr Status RPC_S_CALL_FAILED = 1726;
}  // namespace win32

}  // namespace sandpiper
