#include "app/PlatformServices.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "db/Inventory.h"
#include "db/PgEngine.h"
#include "remote/local/LocalMachine.h"
#include "remote/nbns/NodeStatus.h"
#include "remote/reach/HostName.h"
#include "remote/reach/Reachability.h"

namespace sandpiper {

PlatformServices::PlatformServices(std::shared_ptr<RemoteConnector> connector)
    : connector_(connector),
      registry_(std::make_unique<RegistryService>([] { return make_local_machine_root(); },
                                                  std::move(connector))),
      engine_(make_inventory_engine()) {}

RunServices PlatformServices::services() {
    RunServices s;
    s.registry = registry_.get();
    s.port_check = [](std::string_view target, std::uint16_t port, float wait,
                      const EventPump& pump) { return Port_Check(target, port, wait, pump); };
    s.ping_host = [pump = while_waiting_](std::string_view address, int timeout_ms) {
        return Ping_Host(address, timeout_ms, [&pump](const Ipv4Bytes& bytes, int timeout) {
            return Icmp_Echo(bytes, timeout, pump);
        });
    };
    NodeStatusOptions node_status;
    node_status.while_waiting = while_waiting_;
    s.resolve_host = [](std::string_view name) { return Resolve_Host_Name(name); };
    s.adapter_address = [node_status](std::string_view host) {
        return DaiMACAddress(host, node_status);
    };
    s.engine = engine_.get();
    s.database_path = inventory::inventory_database_path();
    s.today = local_date_text;
    if (connector_) {
        RemoteConnector* connector = connector_.get();
        s.host_report = [connector](std::string_view host) { return connector->report(host); };
        s.forget_host_report = [connector](std::string_view host) {
            connector->forget_report(host);
        };
    }
    s.report_line = [](std::string_view line) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
        std::fflush(stderr);
    };
    s.exit_program = [] {
        // At once, as the window's Exit does: what was stored stays, nothing else runs.
        std::fflush(nullptr);
        std::_Exit(0);
    };
    return s;
}

std::string local_date_text() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[48];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    return text;
}

}  // namespace sandpiper
