#include "app/PlatformServices.h"

#include "app/FactTable.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "db/Inventory.h"
#include "db/InventoryEngine.h"
#include "registry/local/LocalMachine.h"
#include "remote/nbns/NodeStatus.h"
#include "remote/reach/HostName.h"
#include "remote/reach/Reachability.h"
#include "remote/smb/NegotiateProbe.h"

namespace sandpiper {

PlatformServices::PlatformServices(std::shared_ptr<RemoteConnector> connector,
                                   const Settings& settings)
    : connector_(connector),
      database_path_(settings.database),
      uninstall_views_(settings.uninstall_views),
      name_lookups_(settings.name_lookups),
      registry_(std::make_unique<RegistryService>([] { return make_local_machine_root(); },
                                                  std::move(connector))),
      engine_(make_inventory_engine()),
      reach_(std::make_shared<HostReach>(
          settings.netbios_required,
          HostReach::Parts{port_check_pair,
                           // The window's events are pumped while a host is
                           // waited for, as the other network waits do.
                           [this](std::string_view host) {
                               NodeStatusOptions options;
                               options.while_waiting = while_waiting_;
                               return query_node_status(host, options);
                           },
                           [this](const std::string& host) {
                               return smb::answers_smb2_negotiate(
                                   host, std::chrono::milliseconds(3000), while_waiting_);
                           }})) {}

PlatformServices::~PlatformServices() {
    undo_host_changes();
}

void PlatformServices::undo_host_changes() {
    if (connector_) end_all_surveys(*connector_);
}

smb::SmbConnectorOptions connector_options(const Settings& settings,
                                           smb::SmbConnectorOptions options) {
    options.host.host_timeout = settings.host_timeout;
    options.host.service.allow_enable = settings.remote_registry_enable;
    options.host.read_ahead = settings.read_ahead;
    // The machine's keys that the probes read, which each host session reads ahead.
    options.host.read_ahead_options.machine_keys = machine_read_ahead_keys();
    return options;
}

void report_line(std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
}

void end_all_surveys(RemoteConnector& connector) {
    for (const std::string& note : connector.end_all_surveys()) report_line(note);
}

RunServices PlatformServices::services() {
    RunServices s;
    s.registry = registry_.get();
    s.port_check = [reach = reach_](std::string_view target, std::uint16_t port, float wait,
                                    const EventPump& pump) {
        return reach->port_check(target, port, wait, pump);
    };
    s.ping_host = [pump = while_waiting_](std::string_view address, int timeout_ms) {
        return Ping_Host(address, timeout_ms, [&pump](const Ipv4Bytes& bytes, int timeout) {
            return Icmp_Echo(bytes, timeout, pump);
        });
    };
    if (name_lookups_)
        s.resolve_host = [](std::string_view name) { return Resolve_Host_Name(name); };
    s.adapter_address = [reach = reach_](std::string_view host) {
        return reach->adapter_address(host);
    };
    s.engine = engine_.get();
    s.database_path = database_path_;
    s.uninstall_views = uninstall_views_;
    s.today = local_date_text;
    if (connector_) {
        RemoteConnector* connector = connector_.get();
        s.host_report = [connector](std::string_view host) { return connector->report(host); };
        s.forget_host_report = [connector](std::string_view host) {
            connector->forget_report(host);
        };
    }
    s.report_line = report_line;
    if (connector_) {
        s.begin_run = [connector = connector_](bool unattended) {
            connector->begin_run(unattended);
        };
        s.end_host_survey = [connector = connector_](std::string_view host) {
            for (const std::string& note : connector->end_survey(host)) report_line(note);
        };
    }
    s.exit_program = [connector = connector_] {
        // At once, as the window's Exit does: what was stored stays, nothing else runs but
        // the undoing of what was changed on a host for its survey.
        if (connector) end_all_surveys(*connector);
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
