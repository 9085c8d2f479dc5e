#include "remote/smb/WinregCall.h"

#include <utility>

namespace sandpiper::smb {

namespace {

// Sends one call and parses its reply with `parse`, which gives the operation's status: the
// one place where an unanswered call and a reply that does not parse are told apart from
// an answer.
template <typename Parse>
winreg::Answer typed_call(WinregBinding& b, std::uint16_t opnum, const Bytes& request,
                          Parse&& parse) {
    Bytes reply;
    if (const Status s = b.call(opnum, request, reply); s != win32::ERROR_SUCCESS)
        return {false, s};
    std::uint32_t status = 0;
    if (!parse(view(reply), status)) return {false, b.malformed_reply()};
    return {true, status};
}

bool string_type(std::uint32_t type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Converts a string value's UTF-16 data to UTF-8 with the terminator RegValue promises.
std::string string_data(std::uint32_t type, const Bytes& data) {
    std::string text = utf8_from_utf16le(ByteView{data.data(), data.size() & ~std::size_t{1}});
    const std::size_t nuls = type == REG_MULTI_SZ ? 2 : 1;
    auto trailing = [&text] {
        std::size_t n = 0;
        while (n < text.size() && text[text.size() - 1 - n] == '\0') ++n;
        return n;
    };
    while (trailing() < nuls) text.push_back('\0');
    return text;
}

}  // namespace

namespace winreg {

Answer open_predefined(WinregBinding& b, std::uint16_t opnum, Handle& out) {
    Handle h{};
    const Answer a = typed_call(
        b, opnum, open_local_machine_request(kMaximumAllowed),
        [&h](ByteView stub, std::uint32_t& status) { return parse_handle_reply(stub, h, status); });
    if (a.answered) out = h;
    return a;
}

Answer open_key(WinregBinding& b, const Handle& parent, std::string_view path, std::uint32_t sam,
                Handle& out) {
    Handle h{};
    const Answer a = typed_call(
        b, kBaseRegOpenKey, open_key_request(parent, path, 0, sam),
        [&h](ByteView stub, std::uint32_t& status) { return parse_handle_reply(stub, h, status); });
    if (a.answered) out = h;
    return a;
}

Answer query_value(WinregBinding& b, const Handle& key, std::string_view name,
                   std::uint32_t capacity, ValueReply& out) {
    ValueReply v;
    const Answer a = typed_call(b, kBaseRegQueryValue, query_value_request(key, name, capacity),
                                [&v](ByteView stub, std::uint32_t& status) {
                                    if (!parse_query_value_reply(stub, v)) return false;
                                    status = v.status;
                                    return true;
                                });
    if (a.answered) out = std::move(v);
    return a;
}

Answer enum_key(WinregBinding& b, const Handle& key, std::uint32_t index, std::uint16_t capacity,
                std::string& name) {
    std::string n;
    const Answer a = typed_call(b, kBaseRegEnumKey, enum_key_request(key, index, capacity),
                                [&n](ByteView stub, std::uint32_t& status) {
                                    return parse_enum_key_reply(stub, n, status);
                                });
    if (a.answered) name = std::move(n);
    return a;
}

Answer query_info_key(WinregBinding& b, const Handle& key, KeyInfo& out) {
    KeyInfo info;
    const Answer a = typed_call(b, kBaseRegQueryInfoKey, query_info_key_request(key),
                                [&info](ByteView stub, std::uint32_t& status) {
                                    return parse_query_info_key_reply(stub, info, status);
                                });
    if (a.answered) out = info;
    return a;
}

Answer close_key(WinregBinding& b, const Handle& key) {
    return typed_call(
        b, kBaseRegCloseKey, close_key_request(key),
        [](ByteView stub, std::uint32_t& status) { return parse_status_reply(stub, status); });
}

Answer query_multiple_values(WinregBinding& b, const Handle& key,
                             const std::vector<std::string_view>& names, std::uint32_t capacity,
                             MultipleValuesReply& out) {
    MultipleValuesReply m;
    const Answer a = typed_call(b, kBaseRegQueryMultipleValues,
                                query_multiple_values_request(key, names, capacity),
                                [&](ByteView stub, std::uint32_t& status) {
                                    if (!parse_query_multiple_values_reply(stub, names.size(), m))
                                        return false;
                                    status = m.status;
                                    return true;
                                });
    if (a.answered) out = std::move(m);
    return a;
}

}  // namespace winreg

RegValue value_from_reply(const winreg::ValueReply& v) {
    RegValue value;
    value.type = v.type;
    if (string_type(v.type)) {
        value.data = string_data(v.type, v.data);
    } else {
        value.data.assign(v.data.begin(), v.data.end());
    }
    return value;
}

Status WinregCalls::open_predefined(std::uint16_t opnum, winreg::Handle& out) {
    winreg::Handle h{};
    const winreg::Answer a = winreg::open_predefined(b_, opnum, h);
    if (a.ok()) out = h;
    return a.status;
}

Status WinregCalls::open_key(const winreg::Handle& parent, std::string_view path, std::uint32_t sam,
                             winreg::Handle& out) {
    winreg::Handle h{};
    const winreg::Answer a = winreg::open_key(b_, parent, path, sam, h);
    if (a.ok()) out = h;
    return a.status;
}

Status WinregCalls::query_value(const winreg::Handle& key, std::string_view name, RegValue& out) {
    // Most values fit the first buffer; a larger one is asked again at the size the server
    // reported, so the whole value always comes back.
    std::uint32_t capacity = 4096;
    for (int attempt = 0; attempt < 4; ++attempt) {
        winreg::ValueReply v;
        const winreg::Answer a = winreg::query_value(b_, key, name, capacity, v);
        if (!a.answered) return a.status;
        if (v.status == win32::ERROR_MORE_DATA && v.size > capacity) {
            capacity = v.size;
            continue;
        }
        if (v.status != win32::ERROR_SUCCESS) return v.status;
        out = value_from_reply(v);
        return win32::ERROR_SUCCESS;
    }
    return win32::ERROR_MORE_DATA;
}

Status WinregCalls::enum_key(const winreg::Handle& key, std::uint32_t index, std::string& name) {
    for (const std::uint16_t capacity : {std::uint16_t{2048}, std::uint16_t{65534}}) {
        std::string n;
        const winreg::Answer a = winreg::enum_key(b_, key, index, capacity, n);
        if (!a.answered) return a.status;
        if (a.status == win32::ERROR_MORE_DATA) continue;
        if (a.status == win32::ERROR_SUCCESS) name = std::move(n);
        return a.status;
    }
    return win32::ERROR_MORE_DATA;
}

Status WinregCalls::query_info_key(const winreg::Handle& key, std::uint32_t& sub_keys) {
    winreg::KeyInfo info;
    const winreg::Answer a = winreg::query_info_key(b_, key, info);
    if (a.ok()) sub_keys = info.sub_keys;
    return a.status;
}

void WinregCalls::close_key(const winreg::Handle& key) {
    winreg::close_key(b_, key);
}

}  // namespace sandpiper::smb
