#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/EventPump.h"
#include "db/Dao.h"
#include "remote/HostReport.h"
#include "remote/Registry.h"
#include "software/UninstallViews.h"

namespace sandpiper {

struct HostEnded;

// The platform pieces the runs call besides the window: the registry, the reachability
// tests, the adapter query, the database engine and its file, and the calendar. The window
// program and sandpiper-cli pass the real ones; the tests pass fakes. The pointers are not
// owned and must outlive the runs.
struct RunServices {
    Registry* registry = nullptr;
    // State of the TCP client after the connection test of `target`; 7 means connected.
    // `pump` is empty where no window waits with it (the lanes of a parallel batch).
    std::function<std::int16_t(std::string_view target, std::uint16_t port, float wait_seconds,
                               const EventPump& pump)>
        port_check;
    std::function<bool(std::string_view address, int timeout_ms)> ping_host;
    // The adapter address of a host as six hexadecimal pairs, "-1" when it has none.
    std::function<std::string(std::string_view NomeHost)> adapter_address;
    // The IPv4 address of a host name typed into the address box, empty when nobody knows
    // it. Unset: names are not looked up.
    std::function<std::string(std::string_view name)> resolve_host;
    dao::DBEngine* engine = nullptr;
    std::string database_path;
    // The Uninstall trees the listings walk.
    UninstallViews uninstall_views = UninstallViews::All;
    // Today's local date as "yyyy/mm/dd".
    std::function<std::string()> today;
    // Ends the program at once, also in the middle of a run.
    std::function<void()> exit_program;
    // What became of the connections to a host since forget_host_report for it: a connect
    // refused and why, a connection that broke after the connect, notes on what was done
    // on the host. Unset: nothing is ever reported.
    std::function<HostReport(std::string_view host)> host_report;
    std::function<void(std::string_view host)> forget_host_report;
    // One line for the operator on standard error: a host that failed and why. Unset: the
    // line goes nowhere.
    std::function<void(std::string_view line)> report_line;
    // Ends the survey of a host, on every path out of it: what was changed on the host for
    // the survey (its Remote Registry service started) is undone, and what was done goes to
    // report_line. Unset: there is nothing to end.
    std::function<void(std::string_view host)> end_host_survey;
    // Called as a search (false) or a batch (true) begins, before it connects to any host: a
    // batch runs unattended, and does not stop to ask again for an account a host refused.
    // Unset: nothing to begin.
    std::function<void(bool unattended)> begin_run;
    // How many hosts the batch surveys at a time. 1 is the window's run, one host after the
    // other, each shown as it goes; above 1 the hosts are surveyed out of sight, and every
    // service above may be called from several threads at once.
    int batch_jobs = 1;
    // The progress of a batch of more than one job at a time: rows done of `total`, and the
    // hosts being surveyed now. Unset: not shown.
    std::function<void(std::int64_t done, std::int64_t total, int in_flight)> batch_progress;
    // Told of every row of a batch as it ends, on the thread that runs the batch, one row at
    // a time, once the tally has counted it. Unset: nobody else follows the rows.
    std::function<void(const HostEnded& ended)> batch_host_ended;
};

}  // namespace sandpiper
