#include <string>

#include "app/AddressText.h"
#include "app/HostSurvey.h"
#include "app/Messages.h"
#include "app/Runs.h"
#include "app/TextValue.h"
#include "app/WindowRoutines.h"
#include "base/TextRules.h"
#include "db/Inventory.h"
#include "db/InventoryEngine.h"
#include "probes/Probes.h"
#include "remote/reach/HostName.h"
#include "remote/reach/Reachability.h"
#include "software/SoftwareInventory.h"

namespace sandpiper {

void Runs::Search_Run() {
    // The fields of Reset_Display with the counters, but the window is not re-shown and the
    // list keeps the previous host's rows until the listing replaces them.
    ShownSurvey shown = view();
    shown.blank_facts(true);
    Disable_Run_Buttons(window_);
    if (services_.begin_run) services_.begin_run(false);

    if (!Greater_Than_Blank(window_.text(Field::txtJyoKen))) {
        Local_Survey();
        return;
    }

    // A host name is looked up and the survey runs on its address; a name nobody knows
    // keeps its text, which no connection reaches, so it ends as an unreachable host does.
    std::string typed = window_.text(Field::txtJyoKen);
    // Neither an address nor a name reaches no host: said at once, with the text as typed,
    // rather than after the port test's wait on what Address_Check makes of it.
    if (!is_address_or_host_name(typed)) {
        TargetAddress_ = Address_Check(typed);
        shown.reset_display(true, true);
        if (services_.report_line) services_.report_line(typed + ": " + std::string(kNotAnAddress));
        window_.message_box(kNotReachableMessage);
        Finish_Run(window_);
        return;
    }
    if (services_.resolve_host && Is_Host_Name(typed)) {
        const std::string resolved = services_.resolve_host(typed);
        window_.show_resolved_address(resolved);
        if (!resolved.empty()) typed = resolved;
    }
    TargetAddress_ = Address_Check(typed);
    const HostSurvey survey{services_, TargetAddress_};
    last_survey_broken_ = false;
    // On the failure paths the list is emptied too: the previous PC's programs under the new
    // address would be a wrong report, and the copy button would carry them on.
    connection_state_ = std::to_string(
        services_.port_check(TargetAddress_, kSessionPort, kPortWaitSeconds, pump()));
    if (numeric_value(connection_state_) != 7) {
        shown.reset_display(true, true);
        report_host("no answer on TCP port 139 (off or unreachable)");
        window_.message_box(kNotReachableMessage);
        Finish_Run(window_);
        return;
    }

    if (services_.adapter_address(upper_ascii(TargetAddress_)) == "-1") {
        shown.reset_display(false, true);
        report_host("no NetBIOS adapter address (not a Windows PC)");
        window_.message_box(kNotWindowsMessage);
        Finish_Run(window_);
        return;
    }

    const ProbeContext probe{*services_.registry, TargetAddress_, shown};
    std::string user;
    User_Check(probe, user);
    if (user.empty()) {
        shown.clear_rows();
        // The buttons come back before the box, so they already show enabled behind it.
        Finish_Run(window_);
        const HostReport report = host_report();
        report_host(report.failed() ? report.reason : "no logged-on user name could be read");
        window_.message_box(kNoRightsMessage);
        return;
    }

    Cpu_Check(probe);
    Memory_Check(probe);
    Maker_Check(probe);
    Os_Check(probe);
    Disk_Check(probe);
    Table_Probes(probe);

    shown.set(HostFact::current_user, user);
    User_Lookup();

    const WalkEnding ending =
        inventory_->Application_List(*services_.registry, TargetAddress_, shown);
    const HostReport report = host_report();
    for (const std::string& note : report.notes) report_host(note);
    if (ending == WalkEnding::EnumerationFailed) {
        shown.reset_display(false, false);
        report_host(report.failed() ? report.reason : "the Uninstall key cannot be read");
        window_.message_box(kNoRightsMessage);
    } else if (report.broken) {
        // The run ends as usual; the operator is told that what it shows may be short.
        report_host("connection broken during the survey: " + report.reason +
                    "; what is shown may be incomplete");
    }
    last_survey_broken_ = report.broken;
    Finish_Run(window_);
}

void Runs::Local_Survey() {
    // Whatever an earlier search left here, every probe and the listing now read this computer.
    TargetAddress_.clear();
    ShownSurvey shown = view();
    const ProbeContext probe{*services_.registry, TargetAddress_, shown};
    std::string user;
    User_Check(probe, user);

    Maker_Check(probe);
    Disk_Check(probe);
    Os_Check(probe);
    Cpu_Check(probe);
    Memory_Check(probe);
    Table_Probes(probe);

    if (!user.empty()) {
        shown.set(HostFact::current_user, user);
        User_Lookup();
    } else {
        shown.set(HostFact::current_user, kLoggedOffText);
    }

    // However the local walk ends, the run ends quietly with what it has shown.
    inventory_->Application_List(*services_.registry, TargetAddress_, shown);
    Finish_Run(window_);
}

void Runs::User_Lookup() {
    // The new database takes the shared slot; the one an earlier run left there is closed.
    if (database_) {
        database_->Close();
        database_.reset();
    }
    workspace_ = &services_.engine->Workspaces(0);
    // Read-only: a survey never changes the file, not even its journal.
    const dao::DbStatus opened =
        workspace_->OpenDatabaseReadOnly(services_.database_path, database_);
    if (!opened) {
        database_.reset();
        if (services_.report_line) {
            const std::string shown = db::shown_uri(services_.database_path);
            services_.report_line(
                (opened.error == dao::DbError::NotFound
                     ? "no inventory database at " + shown
                     : "cannot open the inventory database " + shown + ": " + opened.detail) +
                "; name and position left blank");
        }
    }

    std::string name = " ";
    std::string position = " ";
    if (database_) {
        std::unique_ptr<dao::Recordset> rows;
        const dao::Value id = upper_ascii(shown_.facts.text(HostFact::current_user));
        const dao::DbStatus found = database_->OpenRecordset(inventory::kDirectoryLookupQuery,
                                                             dao::dbOpenDefault, rows, {&id, 1});
        if (found && rows) {
            dao::Value value;
            if (rows->GetField("Position", value) && !dao::is_null(value)) {
                position = dao::as_text(value).value_or(" ");
            }
            value = dao::Value{};
            if (rows->GetField("name", value) && !dao::is_null(value)) {
                name = dao::as_text(value).value_or(" ");
            }
            rows->Close();
        }
    }
    ShownSurvey shown = view();
    shown.set(HostFact::name, name);
    shown.set(HostFact::position, position);
}

}  // namespace sandpiper
