#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/RunServices.h"
#include "app/Settings.h"
#include "db/Dao.h"
#include "remote/RegistryRoot.h"
#include "remote/RegistryService.h"
#include "remote/reach/HostReach.h"
#include "remote/smb/SmbConnector.h"

namespace sandpiper {

// The real platform behind the runs: this computer's registry view and the remote registry
// through `connector`, the port test, the echo and the node-status query on the network,
// the inventory database `settings` name, and the local calendar.
class PlatformServices {
  public:
    PlatformServices(std::shared_ptr<RemoteConnector> connector, const Settings& settings);
    // Called between the short slices of the adapter query's and the echo's waits, on the
    // thread that waits, for a window that must stay responsive meanwhile.
    void set_while_waiting(std::function<void()> while_waiting) {
        while_waiting_ = std::move(while_waiting);
    }
    // Undoes what was changed on hosts for surveys that were never ended.
    ~PlatformServices();
    PlatformServices(const PlatformServices&) = delete;
    PlatformServices& operator=(const PlatformServices&) = delete;

    // Valid while this object lives.
    RunServices services();
    // Undoes now what was changed on hosts for surveys not yet ended, saying so on standard
    // error; safe from any thread.
    void undo_host_changes();

  private:
    std::shared_ptr<RemoteConnector> connector_;
    std::string database_path_;
    UninstallViews uninstall_views_;
    bool name_lookups_;
    std::unique_ptr<RegistryService> registry_;
    std::unique_ptr<dao::DBEngine> engine_;
    std::function<void()> while_waiting_;
    std::shared_ptr<HostReach> reach_;
};

// What the SMB connector of the programs takes from `settings`, on top of `options`, and
// the machine's keys that the probes read, for the read-ahead.
smb::SmbConnectorOptions connector_options(const Settings& settings,
                                           smb::SmbConnectorOptions options = {});

// One line for the operator on standard error.
void report_line(std::string_view line);
// Ends every survey `connector` has not seen ended, saying on standard error what was undone.
void end_all_surveys(RemoteConnector& connector);

// Today's local calendar date as "yyyy/mm/dd".
std::string local_date_text();

}  // namespace sandpiper
