#include "remote/smb/SvcctlClient.h"

namespace sandpiper::smb {

Status SvcctlClient::malformed() {
    broken_ = true;
    return win32::RPC_S_CALL_FAILED;
}

Status SvcctlClient::bind() {
    return rpc_.bind(svcctl::syntax()).ok() ? win32::ERROR_SUCCESS : malformed();
}

template <typename Parse>
Status SvcctlClient::call(std::uint16_t opnum, const Bytes& request, Parse&& parse) {
    if (broken_) return win32::RPC_S_CALL_FAILED;
    Bytes reply;
    const auto o = rpc_.call(opnum, view(request), reply);
    // A fault is the server's answer to this call; the binding stays usable.
    if (o.kind == RpcOutcome::Kind::Fault)
        return o.fault_status != 0 ? o.fault_status : win32::RPC_S_CALL_FAILED;
    if (!o.ok()) return malformed();
    std::uint32_t status = 0;
    if (!parse(view(reply), status)) return malformed();
    return status;
}

Status SvcctlClient::open_sc_manager(std::uint32_t access, svcctl::Handle& out) {
    return call(
        svcctl::kROpenSCManagerW, svcctl::open_sc_manager_request(access),
        [&](ByteView r, std::uint32_t& s) { return svcctl::parse_handle_reply(r, out, s); });
}

Status SvcctlClient::open_service(const svcctl::Handle& manager, std::string_view name,
                                  std::uint32_t access, svcctl::Handle& out) {
    return call(
        svcctl::kROpenServiceW, svcctl::open_service_request(manager, name, access),
        [&](ByteView r, std::uint32_t& s) { return svcctl::parse_handle_reply(r, out, s); });
}

Status SvcctlClient::query_status(const svcctl::Handle& service, svcctl::ServiceStatus& out) {
    return call(svcctl::kRQueryServiceStatus, svcctl::query_service_status_request(service),
                [&](ByteView r, std::uint32_t& s) {
                    return svcctl::parse_service_status_reply(r, out, s);
                });
}

Status SvcctlClient::query_config(const svcctl::Handle& service, svcctl::ServiceConfig& out) {
    // The largest buffer the call takes: a service's configuration always fits it.
    return call(svcctl::kRQueryServiceConfigW,
                svcctl::query_service_config_request(service, svcctl::kMaxConfigBuffer),
                [&](ByteView r, std::uint32_t& s) {
                    std::uint32_t needed = 0;
                    return svcctl::parse_service_config_reply(r, out, needed, s);
                });
}

Status SvcctlClient::change_start_type(const svcctl::Handle& service, std::uint32_t start_type) {
    return call(
        svcctl::kRChangeServiceConfigW, svcctl::change_start_type_request(service, start_type),
        [](ByteView r, std::uint32_t& s) { return svcctl::parse_change_config_reply(r, s); });
}

Status SvcctlClient::start(const svcctl::Handle& service) {
    return call(svcctl::kRStartServiceW, svcctl::start_service_request(service),
                [](ByteView r, std::uint32_t& s) { return svcctl::parse_status_only_reply(r, s); });
}

Status SvcctlClient::control(const svcctl::Handle& service, std::uint32_t control,
                             svcctl::ServiceStatus& out) {
    return call(svcctl::kRControlService, svcctl::control_service_request(service, control),
                [&](ByteView r, std::uint32_t& s) {
                    return svcctl::parse_service_status_reply(r, out, s);
                });
}

Status SvcctlClient::close(const svcctl::Handle& handle) {
    return call(svcctl::kRCloseServiceHandle, svcctl::close_service_handle_request(handle),
                [](ByteView r, std::uint32_t& s) {
                    svcctl::Handle ignored{};
                    return svcctl::parse_handle_reply(r, ignored, s);
                });
}

}  // namespace sandpiper::smb
