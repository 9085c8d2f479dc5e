#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "remote/smb/Wire.h"

namespace sandpiper::smb {

// The winreg operations (MS-RRP 3.1.5) this client calls, as NDR stubs.
namespace winreg {

enum Opnum : std::uint16_t {
    kOpenLocalMachine = 2,
    kOpenUsers = 4,
    kBaseRegCloseKey = 5,
    kBaseRegEnumKey = 9,
    kBaseRegOpenKey = 15,
    kBaseRegQueryInfoKey = 16,
    kBaseRegQueryValue = 17,
    kBaseRegQueryMultipleValues = 29,
};

inline constexpr std::uint32_t kMaximumAllowed = 0x02000000;

// An RPC context handle as it travels: four bytes of attributes and a 16-byte UUID.
using Handle = std::array<std::uint8_t, 20>;

// OpenLocalMachine and OpenUsers take the same stub (MS-RRP 3.1.5.3, 3.1.5.5).
Bytes open_local_machine_request(std::uint32_t sam);
Bytes close_key_request(const Handle& key);
Bytes open_key_request(const Handle& parent, std::string_view sub_key, std::uint32_t options,
                       std::uint32_t sam);
// `name_capacity` is the MaximumLength of the name buffer offered, in bytes.
Bytes enum_key_request(const Handle& key, std::uint32_t index, std::uint16_t name_capacity);
Bytes query_info_key_request(const Handle& key);
// `data_capacity` is the size of the data buffer offered, in bytes.
Bytes query_value_request(const Handle& key, std::string_view value_name,
                          std::uint32_t data_capacity);

// BaseRegQueryMultipleValues (MS-RRP 3.1.5.26): the values `names` of `key` in one call,
// with a data buffer of `data_capacity` bytes. The buffer travels both ways, so the request
// carries that many zero bytes.
Bytes query_multiple_values_request(const Handle& key, const std::vector<std::string_view>& names,
                                    std::uint32_t data_capacity);

// Replies. Each parser checks every length against the stub, and gives the operation's
// Win32 status in `status`; the other outputs are meaningful only when it is 0 (and for
// QueryValue, 234 brings the size needed).
bool parse_handle_reply(ByteView stub, Handle& key, std::uint32_t& status);
bool parse_status_reply(ByteView stub, std::uint32_t& status);  // BaseRegCloseKey

bool parse_enum_key_reply(ByteView stub, std::string& name, std::uint32_t& status);

struct KeyInfo {
    std::uint32_t sub_keys = 0;
    std::uint32_t max_sub_key_length = 0;
    std::uint32_t max_class_length = 0;
    std::uint32_t values = 0;
    std::uint32_t max_value_name_length = 0;
    std::uint32_t max_value_length = 0;
    std::uint32_t security_descriptor = 0;
    std::uint64_t last_write_time = 0;
};
bool parse_query_info_key_reply(ByteView stub, KeyInfo& info, std::uint32_t& status);

struct ValueReply {
    std::uint32_t type = 0;
    Bytes data;
    std::uint32_t size = 0;  // lpcbData: the value's whole size, also on ERROR_MORE_DATA
    std::uint32_t status = 0;
};
bool parse_query_value_reply(ByteView stub, ValueReply& out);

// One value of a multiple-value reply: its type and its bytes of the returned buffer.
struct MultipleValue {
    std::uint32_t type = 0;
    Bytes data;
};
struct MultipleValuesReply {
    std::vector<MultipleValue> values;  // in the order asked, when status is 0
    std::uint32_t total = 0;            // ldwTotsize: the size used, or needed on 234
    std::uint32_t status = 0;
};
// `count` is the number of names asked; a reply with another count, or with a value outside
// the buffer, is malformed.
bool parse_query_multiple_values_reply(ByteView stub, std::size_t count, MultipleValuesReply& out);

}  // namespace winreg
}  // namespace sandpiper::smb
