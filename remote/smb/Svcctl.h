#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "remote/smb/DceRpc.h"
#include "remote/smb/Winreg.h"
#include "remote/smb/Wire.h"

namespace sandpiper::smb {

// The service control operations (MS-SCMR 3.1.4) this client calls, as NDR stubs.
namespace svcctl {

// svcctl 367abb81-9844-35f1-ad32-98f038001003 v2.0 (MS-SCMR 1.9).
rpc::SyntaxId syntax();

enum Opnum : std::uint16_t {
    kRCloseServiceHandle = 0,
    kRControlService = 1,
    kRQueryServiceStatus = 6,
    kRChangeServiceConfigW = 11,
    kROpenSCManagerW = 15,
    kROpenServiceW = 16,
    kRQueryServiceConfigW = 17,
    kRStartServiceW = 19,
};

// Access rights (MS-SCMR 3.1.4).
inline constexpr std::uint32_t kScManagerConnect = 0x0001;
inline constexpr std::uint32_t kServiceQueryConfig = 0x0001;
inline constexpr std::uint32_t kServiceChangeConfig = 0x0002;
inline constexpr std::uint32_t kServiceQueryStatus = 0x0004;
inline constexpr std::uint32_t kServiceStart = 0x0010;
inline constexpr std::uint32_t kServiceStop = 0x0020;

// dwCurrentState (MS-SCMR 2.2.47).
inline constexpr std::uint32_t kStopped = 1;
inline constexpr std::uint32_t kStartPending = 2;
inline constexpr std::uint32_t kStopPending = 3;
inline constexpr std::uint32_t kRunning = 4;

// dwStartType (MS-SCMR 2.2.15).
inline constexpr std::uint32_t kAutoStart = 2;
inline constexpr std::uint32_t kDemandStart = 3;
inline constexpr std::uint32_t kDisabled = 4;
inline constexpr std::uint32_t kNoChange = 0xFFFFFFFF;  // SERVICE_NO_CHANGE

inline constexpr std::uint32_t kControlStop = 1;  // SERVICE_CONTROL_STOP

// The most RQueryServiceConfigW may be asked to return (its cbBufSize range).
inline constexpr std::uint32_t kMaxConfigBuffer = 8 * 1024;

// An SC_RPC_HANDLE travels as every context handle does, as winreg's do.
using Handle = winreg::Handle;

struct ServiceStatus {  // SERVICE_STATUS (MS-SCMR 2.2.47)
    std::uint32_t service_type = 0;
    std::uint32_t current_state = 0;
    std::uint32_t controls_accepted = 0;
    std::uint32_t win32_exit_code = 0;
    std::uint32_t service_specific_exit_code = 0;
    std::uint32_t check_point = 0;
    std::uint32_t wait_hint = 0;
};

struct ServiceConfig {  // QUERY_SERVICE_CONFIGW (MS-SCMR 2.2.15)
    std::uint32_t service_type = 0;
    std::uint32_t start_type = 0;
    std::uint32_t error_control = 0;
    std::string binary_path;
    std::string load_order_group;
    std::uint32_t tag_id = 0;
    std::string dependencies;
    std::string start_name;
    std::string display_name;
};

// Requests. The machine and database names of ROpenSCManagerW go as NULL: the server's own
// name and the active database.
Bytes open_sc_manager_request(std::uint32_t access);
Bytes open_service_request(const Handle& manager, std::string_view name, std::uint32_t access);
Bytes query_service_status_request(const Handle& service);
Bytes query_service_config_request(const Handle& service, std::uint32_t buffer_size);
// Changes the start type alone; every other setting is left as it is.
Bytes change_start_type_request(const Handle& service, std::uint32_t start_type);
Bytes start_service_request(const Handle& service);  // no arguments
Bytes control_service_request(const Handle& service, std::uint32_t control);
Bytes close_service_handle_request(const Handle& handle);

// Replies. Each parser checks every length against the stub and gives the operation's
// Win32 status in `status`; the other outputs mean something only when it is 0 (and
// `bytes_needed` when it is ERROR_INSUFFICIENT_BUFFER).
bool parse_handle_reply(ByteView stub, Handle& handle, std::uint32_t& status);
bool parse_status_only_reply(ByteView stub, std::uint32_t& status);  // RStartServiceW
bool parse_service_status_reply(ByteView stub, ServiceStatus& out, std::uint32_t& status);
bool parse_service_config_reply(ByteView stub, ServiceConfig& out, std::uint32_t& bytes_needed,
                                std::uint32_t& status);
bool parse_change_config_reply(ByteView stub, std::uint32_t& status);

}  // namespace svcctl
}  // namespace sandpiper::smb
