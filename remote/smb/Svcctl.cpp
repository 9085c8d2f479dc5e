#include "remote/smb/Svcctl.h"

namespace sandpiper::smb::svcctl {

namespace {

using ndr::u32;

constexpr std::uint32_t kNull = 0;

bool read_service_status(ByteReader& r, ServiceStatus& s) {
    return u32(r, s.service_type) && u32(r, s.current_state) && u32(r, s.controls_accepted) &&
           u32(r, s.win32_exit_code) && u32(r, s.service_specific_exit_code) &&
           u32(r, s.check_point) && u32(r, s.wait_hint);
}

}  // namespace

rpc::SyntaxId syntax() {
    return rpc::SyntaxId{{0x81, 0xbb, 0x7a, 0x36, 0x44, 0x98, 0xf1, 0x35, 0xad, 0x32, 0x98, 0xf0,
                          0x38, 0x00, 0x10, 0x03},
                         2,
                         0};
}

Bytes open_sc_manager_request(std::uint32_t access) {
    ByteWriter w;
    u32(w, kNull);  // lpMachineName
    u32(w, kNull);  // lpDatabaseName
    u32(w, access);
    return w.take();
}

Bytes open_service_request(const Handle& manager, std::string_view name, std::uint32_t access) {
    ByteWriter w;
    w.bytes(ByteView{manager});
    // lpServiceName, a reference pointer: the array alone.
    ndr::wide_array(w, view(ndr::wide_z(name)));
    u32(w, access);
    return w.take();
}

Bytes query_service_status_request(const Handle& service) {
    ByteWriter w;
    w.bytes(ByteView{service});
    return w.take();
}

Bytes query_service_config_request(const Handle& service, std::uint32_t buffer_size) {
    ByteWriter w;
    w.bytes(ByteView{service});
    u32(w, buffer_size);
    return w.take();
}

Bytes change_start_type_request(const Handle& service, std::uint32_t start_type) {
    ByteWriter w;
    w.bytes(ByteView{service});
    u32(w, kNoChange);  // dwServiceType
    u32(w, start_type);
    u32(w, kNoChange);  // dwErrorControl
    u32(w, kNull);      // lpBinaryPathName
    u32(w, kNull);      // lpLoadOrderGroup
    u32(w, kNull);      // lpdwTagId
    u32(w, kNull);      // lpDependencies
    u32(w, 0);          // dwDependSize
    u32(w, kNull);      // lpServiceStartName
    u32(w, kNull);      // lpPassword
    u32(w, 0);          // dwPwSize
    u32(w, kNull);      // lpDisplayName
    return w.take();
}

Bytes start_service_request(const Handle& service) {
    ByteWriter w;
    w.bytes(ByteView{service});
    u32(w, 0);      // argc
    u32(w, kNull);  // argv
    return w.take();
}

Bytes control_service_request(const Handle& service, std::uint32_t control) {
    ByteWriter w;
    w.bytes(ByteView{service});
    u32(w, control);
    return w.take();
}

Bytes close_service_handle_request(const Handle& handle) {
    ByteWriter w;
    w.bytes(ByteView{handle});
    return w.take();
}

bool parse_handle_reply(ByteView stub, Handle& handle, std::uint32_t& status) {
    // A context handle and a status: the shape of winreg's handle replies.
    return winreg::parse_handle_reply(stub, handle, status);
}

bool parse_status_only_reply(ByteView stub, std::uint32_t& status) {
    ByteReader r{stub};
    return u32(r, status);
}

bool parse_service_status_reply(ByteView stub, ServiceStatus& out, std::uint32_t& status) {
    ByteReader r{stub};
    ServiceStatus s;
    std::uint32_t st = 0;
    if (!read_service_status(r, s) || !u32(r, st)) return false;
    out = s;
    status = st;
    return true;
}

bool parse_service_config_reply(ByteView stub, ServiceConfig& out, std::uint32_t& bytes_needed,
                                std::uint32_t& status) {
    ByteReader r{stub};
    ServiceConfig c;
    std::uint32_t binary = 0, group = 0, dependencies = 0, start_name = 0, display = 0;
    if (!u32(r, c.service_type) || !u32(r, c.start_type) || !u32(r, c.error_control) ||
        !u32(r, binary) || !u32(r, group) || !u32(r, c.tag_id) || !u32(r, dependencies) ||
        !u32(r, start_name) || !u32(r, display))
        return false;
    // The strings follow the structure in the order of their pointers, each one that is set.
    const std::pair<std::uint32_t, std::string*> deferred[] = {
        {binary, &c.binary_path},    {group, &c.load_order_group}, {dependencies, &c.dependencies},
        {start_name, &c.start_name}, {display, &c.display_name},
    };
    for (const auto& [pointer, text] : deferred) {
        // The deferred array of a [string] wchar_t pointer.
        if (pointer != kNull && !ndr::wide_array(r, kMaxConfigBuffer, *text)) return false;
    }
    std::uint32_t needed = 0, st = 0;
    if (!u32(r, needed) || !u32(r, st)) return false;
    out = std::move(c);
    bytes_needed = needed;
    status = st;
    return true;
}

bool parse_change_config_reply(ByteView stub, std::uint32_t& status) {
    ByteReader r{stub};
    std::uint32_t pointer = 0, tag = 0;
    if (!u32(r, pointer)) return false;
    if (pointer != kNull && !u32(r, tag)) return false;
    return u32(r, status);
}

}  // namespace sandpiper::smb::svcctl
