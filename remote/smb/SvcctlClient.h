#pragma once

#include <cstdint>
#include <string_view>

#include "remote/Win32Status.h"
#include "remote/smb/RpcClient.h"
#include "remote/smb/Svcctl.h"

namespace sandpiper::smb {

// The service control manager of one host over its \PIPE\svcctl (MS-SCMR), one call at a
// time. Every operation gives the server's Win32 status; a pipe that fails or a reply that
// does not parse gives RPC_S_CALL_FAILED, and every later call then fails at once.
class SvcctlClient {
  public:
    explicit SvcctlClient(RpcPipe& pipe) : rpc_(pipe) {}

    Status bind();
    Status open_sc_manager(std::uint32_t access, svcctl::Handle& out);
    Status open_service(const svcctl::Handle& manager, std::string_view name, std::uint32_t access,
                        svcctl::Handle& out);
    Status query_status(const svcctl::Handle& service, svcctl::ServiceStatus& out);
    Status query_config(const svcctl::Handle& service, svcctl::ServiceConfig& out);
    Status change_start_type(const svcctl::Handle& service, std::uint32_t start_type);
    Status start(const svcctl::Handle& service);
    Status control(const svcctl::Handle& service, std::uint32_t control,
                   svcctl::ServiceStatus& out);
    Status close(const svcctl::Handle& handle);

    bool broken() const { return broken_; }

  private:
    // Calls `opnum` and has `parse` read the reply and its status.
    template <typename Parse>
    Status call(std::uint16_t opnum, const Bytes& request, Parse&& parse);
    Status malformed();

    RpcClient rpc_;
    bool broken_ = false;
};

}  // namespace sandpiper::smb
