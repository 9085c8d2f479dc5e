#include "remote/smb/Winreg.h"

#include <cstring>

namespace sandpiper::smb::winreg {

namespace {

// Referent IDs of unique pointers only need to be non-zero and distinct within a stub.
class Stub {
  public:
    ByteWriter w;
    std::uint32_t referent() { return next_ += 4; }

    void handle(const Handle& h) { w.bytes(ByteView{h}); }
    void u32(std::uint32_t v) { ndr::u32(w, v); }
    // An RRP_UNICODE_STRING passed by reference, with its deferred buffer right after it.
    // The text goes with its terminating NUL, counted in Length, as MS-RRP 2.2.4 asks.
    void string(std::string_view utf8) {
        const Bytes chars = ndr::wide_z(utf8);
        const auto bytes = static_cast<std::uint16_t>(chars.size());
        w.align(4);
        w.u16le(bytes).u16le(bytes).u32le(referent());
        ndr::wide_array(w, view(chars));
    }
    // An empty RRP_UNICODE_STRING with room for `capacity` bytes, for the server to fill.
    void buffer_string(std::uint16_t capacity) {
        w.align(4);
        w.u16le(0).u16le(capacity).u32le(referent());
        w.u32le(capacity / 2).u32le(0).u32le(0);
    }

  private:
    std::uint32_t next_ = 0x00020000 - 4;
};

bool read_handle(ByteReader& r, Handle& h) {
    ByteView v;
    if (!r.bytes(h.size(), v)) return false;
    std::memcpy(h.data(), v.data(), h.size());
    return true;
}

using ndr::u32;

// An RRP_UNICODE_STRING inline with its deferred buffer; the text stops at its first NUL.
bool read_string(ByteReader& r, std::string& out) {
    std::uint16_t length = 0, maximum = 0;
    std::uint32_t pointer = 0;
    if (!r.align(4) || !r.u16le(length) || !r.u16le(maximum) || !r.u32le(pointer)) return false;
    if (pointer == 0) {
        out.clear();
        return true;
    }
    // Length counts the bytes the server meant; a shorter Length than the array wins.
    return ndr::wide_array(r, 0x7FFFFFFF / 2, out, length / 2);
}

// A unique pointer to an RRP_UNICODE_STRING.
bool skip_string_pointer(ByteReader& r) {
    std::uint32_t pointer = 0;
    if (!u32(r, pointer)) return false;
    if (pointer == 0) return true;
    std::string ignored;
    return read_string(r, ignored);
}

}  // namespace

Bytes open_local_machine_request(std::uint32_t sam) {
    Stub s;
    s.u32(0);  // ServerName: NULL, it is ignored by the server
    s.u32(sam);
    return s.w.take();
}

Bytes close_key_request(const Handle& key) {
    Stub s;
    s.handle(key);
    return s.w.take();
}

Bytes open_key_request(const Handle& parent, std::string_view sub_key, std::uint32_t options,
                       std::uint32_t sam) {
    Stub s;
    s.handle(parent);
    s.string(sub_key);
    s.u32(options);
    s.u32(sam);
    return s.w.take();
}

Bytes enum_key_request(const Handle& key, std::uint32_t index, std::uint16_t name_capacity) {
    Stub s;
    s.handle(key);
    s.u32(index);
    s.buffer_string(name_capacity);
    // lpClassIn: an empty class buffer; lftLastWriteTime: a zero time. Windows servers expect
    // both pointers to be there.
    s.u32(s.referent());
    s.w.u16le(0).u16le(0).u32le(0);
    s.u32(s.referent());
    s.w.u64le(0);
    return s.w.take();
}

Bytes query_info_key_request(const Handle& key) {
    Stub s;
    s.handle(key);
    s.w.u16le(0).u16le(0).u32le(0);  // lpClassIn: empty, no buffer
    return s.w.take();
}

Bytes query_value_request(const Handle& key, std::string_view value_name,
                          std::uint32_t data_capacity) {
    Stub s;
    s.handle(key);
    s.string(value_name);
    s.u32(s.referent());  // lpType
    s.u32(0);
    s.u32(s.referent());  // lpData: room for data_capacity bytes, none sent
    s.u32(data_capacity);
    s.u32(0);
    s.u32(0);
    s.u32(s.referent());  // lpcbData
    s.u32(data_capacity);
    s.u32(s.referent());  // lpcbLen
    s.u32(0);
    return s.w.take();
}

Bytes query_multiple_values_request(const Handle& key, const std::vector<std::string_view>& names,
                                    std::uint32_t data_capacity) {
    Stub s;
    s.handle(key);
    // val_listIn: a conformant varying array of RVALENT, the names' strings deferred after it.
    const auto count = static_cast<std::uint32_t>(names.size());
    s.u32(count);
    s.u32(0);
    s.u32(count);
    for (std::size_t i = 0; i < names.size(); ++i) {
        s.u32(s.referent());  // ve_valuename
        s.u32(0);             // ve_valuelen
        s.u32(0);             // ve_valueptr
        s.u32(0);             // ve_type
    }
    for (const std::string_view name : names) s.string(name);
    s.u32(count);  // num_vals
    // lpvalueBuf: size_is and length_is both ldwTotsize, so the whole buffer goes out.
    s.u32(s.referent());
    s.u32(data_capacity);
    s.u32(0);
    s.u32(data_capacity);
    s.w.zeros(data_capacity);
    s.w.align(4);
    s.u32(data_capacity);  // ldwTotsize
    return s.w.take();
}

bool parse_handle_reply(ByteView stub, Handle& key, std::uint32_t& status) {
    ByteReader r{stub};
    Handle h{};
    std::uint32_t st = 0;
    if (!read_handle(r, h) || !u32(r, st)) return false;
    key = h;
    status = st;
    return true;
}

bool parse_status_reply(ByteView stub, std::uint32_t& status) {
    ByteReader r{stub};
    Handle ignored{};
    return read_handle(r, ignored) && u32(r, status);
}

bool parse_enum_key_reply(ByteView stub, std::string& name, std::uint32_t& status) {
    ByteReader r{stub};
    std::string n;
    std::uint32_t time_pointer = 0, st = 0;
    if (!read_string(r, n) || !skip_string_pointer(r) || !u32(r, time_pointer)) return false;
    if (time_pointer != 0 && !(r.align(4) && r.skip(8))) return false;
    if (!u32(r, st)) return false;
    name = std::move(n);
    status = st;
    return true;
}

bool parse_query_info_key_reply(ByteView stub, KeyInfo& info, std::uint32_t& status) {
    ByteReader r{stub};
    std::string ignored_class;
    KeyInfo k;
    std::uint32_t st = 0, low = 0, high = 0;
    if (!read_string(r, ignored_class) || !u32(r, k.sub_keys) || !u32(r, k.max_sub_key_length) ||
        !u32(r, k.max_class_length) || !u32(r, k.values) || !u32(r, k.max_value_name_length) ||
        !u32(r, k.max_value_length) || !u32(r, k.security_descriptor) || !u32(r, low) ||
        !u32(r, high) || !u32(r, st))
        return false;
    k.last_write_time = (static_cast<std::uint64_t>(high) << 32) | low;
    info = k;
    status = st;
    return true;
}

bool parse_query_value_reply(ByteView stub, ValueReply& out) {
    ByteReader r{stub};
    ValueReply v;
    std::uint32_t pointer = 0;
    if (!u32(r, pointer)) return false;
    if (pointer != 0 && !u32(r, v.type)) return false;
    if (!u32(r, pointer)) return false;
    if (pointer != 0) {
        std::uint32_t max_count = 0, offset = 0, actual = 0;
        if (!r.u32le(max_count) || !r.u32le(offset) || !r.u32le(actual) || offset != 0 ||
            actual > max_count || !r.copy(actual, v.data))
            return false;
    }
    std::uint32_t length = 0;
    if (!u32(r, pointer)) return false;
    if (pointer != 0 && !u32(r, v.size)) return false;
    if (!u32(r, pointer)) return false;
    if (pointer != 0 && !u32(r, length)) return false;
    if (!u32(r, v.status)) return false;
    // lpcbLen bounds the data the server meant to send.
    if (pointer != 0 && length < v.data.size()) v.data.resize(length);
    out = std::move(v);
    return true;
}

bool parse_query_multiple_values_reply(ByteView stub, std::size_t count, MultipleValuesReply& out) {
    ByteReader r{stub};
    std::uint32_t max_count = 0, offset = 0, actual = 0;
    if (!u32(r, max_count) || !u32(r, offset) || !u32(r, actual) || offset != 0 ||
        actual > max_count || actual != count)
        return false;
    struct Entry {
        std::uint32_t name = 0, length = 0, at = 0, type = 0;
    };
    std::vector<Entry> entries(actual);
    for (auto& e : entries)
        if (!u32(r, e.name) || !u32(r, e.length) || !u32(r, e.at) || !u32(r, e.type)) return false;
    for (const auto& e : entries) {
        if (e.name == 0) continue;
        std::string ignored;
        if (!read_string(r, ignored)) return false;
    }
    Bytes buffer;
    std::uint32_t pointer = 0;
    if (!u32(r, pointer)) return false;
    if (pointer != 0) {
        if (!r.u32le(max_count) || !r.u32le(offset) || !r.u32le(actual) || offset != 0 ||
            actual > max_count || !r.copy(actual, buffer))
            return false;
    }
    MultipleValuesReply v;
    if (!u32(r, v.total) || !u32(r, v.status)) return false;
    if (v.status == 0) {
        for (const auto& e : entries) {
            if (e.at > buffer.size() || e.length > buffer.size() - e.at) return false;
            const auto first = buffer.begin() + static_cast<std::ptrdiff_t>(e.at);
            v.values.push_back(
                {e.type, Bytes(first, first + static_cast<std::ptrdiff_t>(e.length))});
        }
    }
    out = std::move(v);
    return true;
}

}  // namespace sandpiper::smb::winreg
