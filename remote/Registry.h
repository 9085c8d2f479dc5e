#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "remote/Win32Status.h"

namespace sandpiper {

// A registry handle, as the code-page registry functions hand them out. The value 0 is
// never a valid handle: a failed connect leaves it behind, so that every later call on it
// fails with ERROR_INVALID_HANDLE instead of reading some other computer.
using HKEY = std::uint64_t;
inline constexpr HKEY kNoKey = 0;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002;
inline constexpr HKEY HKEY_USERS = 0x80000003;

inline constexpr std::uint32_t KEY_QUERY_VALUE = 0x0001;
inline constexpr std::uint32_t KEY_ENUMERATE_SUB_KEYS = 0x0008;

inline constexpr std::uint32_t REG_NONE = 0;
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_EXPAND_SZ = 2;
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;
inline constexpr std::uint32_t REG_MULTI_SZ = 7;
inline constexpr std::uint32_t REG_RESOURCE_LIST = 8;
inline constexpr std::uint32_t REG_QWORD = 11;

// The buffers the logic reads into: 1024 bytes for values, 256 characters for key names.
inline constexpr std::uint32_t kValueBufferSize = 1024;
inline constexpr std::uint32_t kKeyNameBufferSize = 256;
// The most subkey names one enumeration takes, from any root: far above any real Uninstall
// key, low enough that a server answering every index cannot hold the walk.
inline constexpr std::size_t kMaxSubKeyNames = 65536;

// One value as RegQueryValueExA delivers it. For the string types `data` holds the text in
// UTF-8 with its terminating NUL (two for REG_MULTI_SZ's end), for every other type the raw
// bytes. Sizes against the caller's buffer are counted in CP932 bytes, as the system code
// page of a Japanese Windows counts them.
struct RegValue {
    std::uint32_t type = REG_NONE;
    std::string data;
};

// The registry functions of advapi32 in their code-page form, as the logic uses them. No
// call throws; every outcome is a Win32 status.
class Registry {
  public:
    virtual ~Registry() = default;

    // `machine` is "\\" followed by the address; an empty or blank name means this computer.
    // `key` is HKEY_LOCAL_MACHINE or HKEY_USERS.
    // On failure `result` is set to kNoKey, never to a local handle.
    virtual Status RegConnectRegistryA(std::string_view machine, HKEY key, HKEY& result) = 0;
    virtual Status RegOpenKeyExA(HKEY key, std::string_view sub_key, std::uint32_t options,
                                 std::uint32_t sam, HKEY& result) = 0;
    // `capacity` is the caller's buffer size in CP932 bytes. ERROR_MORE_DATA and every other
    // failure leave `value` as it was.
    virtual Status RegQueryValueExA(HKEY key, std::string_view value_name, std::uint32_t capacity,
                                    RegValue& value) = 0;
    // `capacity` counts CP932 bytes including the terminating NUL; a name that does not fit
    // gives ERROR_MORE_DATA and leaves `name` as it was. ERROR_NO_MORE_ITEMS past the end.
    virtual Status RegEnumKeyExA(HKEY key, std::uint32_t index, std::uint32_t capacity,
                                 std::string& name) = 0;
    virtual Status RegQueryInfoKeyA(HKEY key, std::uint32_t& sub_keys) = 0;
    virtual Status RegCloseKey(HKEY key) = 0;
};

// A value read that the logic takes as completed: the buffer then holds the value, or stays
// as it was for an absent or oversized one.
constexpr bool Read_Accepted(Status status) {
    return status == win32::ERROR_SUCCESS || status == win32::ERROR_MORE_DATA ||
           status == win32::ERROR_FILE_NOT_FOUND;
}

}  // namespace sandpiper
