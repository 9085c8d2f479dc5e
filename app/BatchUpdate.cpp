#include <cstdint>
#include <memory>
#include <string>

#include "app/HostSurveyEnd.h"
#include "app/Messages.h"
#include "app/Runs.h"
#include "app/TextValue.h"
#include "app/WindowRoutines.h"
#include "db/Inventory.h"
#include "probes/Probes.h"
#include "remote/TextRules.h"
#include "remote/reach/Reachability.h"
#include "software/SoftwareInventory.h"

namespace sandpiper {

namespace {

// The row count as the batch holds it: a signed 16-bit number, 0 when the count cannot be
// read or does not fit.
std::int16_t remaining_count(dao::Recordset* rows) {
    if (rows == nullptr) return 0;
    std::int64_t count = 0;
    rows->MoveLast();
    if (!rows->RecordCount(count) || count < 0 || count > INT16_MAX) count = 0;
    rows->MoveFirst();
    return static_cast<std::int16_t>(count);
}

std::string text_field(dao::Recordset& rows, std::string_view column) {
    dao::Value value;
    if (!rows.GetField(column, value)) return "";
    return dao::as_text(value).value_or("");
}

bool still_pending(dao::Recordset& rows) {
    dao::Value flag;
    if (!rows.GetField("update_flag", flag)) return false;
    if (const bool* b = std::get_if<bool>(&flag)) return !*b;
    if (const std::int64_t* n = std::get_if<std::int64_t>(&flag)) return *n == 0;
    return false;
}

void set_if_present(dao::Recordset& row, std::string_view column, const std::string& text) {
    if (!text.empty()) row.SetField(column, dao::Value{text});
}

void open_table(dao::Database& database, std::string_view table,
                std::unique_ptr<dao::Recordset>& rows) {
    if (!database.OpenRecordset(table, dao::dbOpenDynaset, rows)) rows.reset();
}

void close(std::unique_ptr<dao::Recordset>& rows) {
    if (rows) rows->Close();
    rows.reset();
}

}  // namespace

void Runs::Batch_Update() {
    // The boxes alone: each row's Reset_Display shows the window and empties the list, so a
    // run that finds no pending row leaves the last host's programs in view.
    Blank_Facts(window_, true);
    Disable_Run_Buttons(window_);
    std::string adapter;
    const std::string Run_Date = services_.today();
    inventory_->begin_batch();

    // The database an earlier directory lookup left open gives way to the batch's, which the
    // run closes at its end.
    Close_Database_Slots();
    workspace_ = &services_.engine->Workspaces(0);
    if (!workspace_->OpenDatabase(services_.database_path, database_)) database_.reset();
    std::unique_ptr<dao::Recordset> hosts;
    std::unique_ptr<dao::Recordset> programs;
    std::unique_ptr<dao::Recordset> Pending_Rows;
    if (database_) {
        open_table(*database_, inventory::kSystemInformationTable, hosts);
        // Without a program table the facts are still stored and the programs only shown.
        open_table(*database_, inventory::kApplicationTable, programs);
    }
    if (hosts && hosts->SetFilter(inventory::kPendingHostsFilter) &&
        !hosts->OpenRecordset(Pending_Rows)) {
        Pending_Rows.reset();
    }
    std::int16_t Remaining_Count = remaining_count(Pending_Rows.get());

    if (Remaining_Count != 0 && Pending_Rows) {
        window_.set_text(Field::txtTotal, std::to_string(Remaining_Count));
        dao::Recordset& row = *Pending_Rows;
        for (;;) {
            UserKeyMark_.clear();
            connection_state_ = "7";
            window_.process_events();
            window_.set_text(Field::txtNokori, std::to_string(Remaining_Count));
            --Remaining_Count;
            if (Remaining_Count < 0) break;

            Reset_Display(window_, false, true);
            const std::string address = text_field(row, "IP_address");
            window_.set_text(Field::txtJyoKen, address);
            // Normalised from the row itself: the box keeps 15 characters, and a stored
            // address with a blank in front would lose its last digit there.
            TargetAddress_ = Address_Check(address);
            const HostSurveyEnd survey_end{services_, TargetAddress_};
            window_.set_text(Field::txtJyoKen, TargetAddress_);
            std::string user;

            // A row without an address stays pending: surveying it as this computer would
            // store the wrong machine's facts under it.
            if (!Greater_Than_Blank(address) || !still_pending(row)) {
                row.MoveNext();
                continue;
            }

            services_.ping_host(window_.text(Field::txtJyoKen), kPingTimeoutMs);
            connection_state_ = "7";
            connection_state_ = std::to_string(
                services_.port_check(TargetAddress_, kSessionPort, kPortWaitSeconds, pump()));
            if (numeric_value(connection_state_) != 7) {
                row.MoveNext();
                continue;
            }

            adapter = services_.adapter_address(upper_ascii(TargetAddress_));
            if (adapter == "-1") {
                row.MoveNext();
                continue;
            }

            row.Edit();
            HKEY test = kNoKey;
            if (services_.registry->RegConnectRegistryA("\\\\" + TargetAddress_, HKEY_LOCAL_MACHINE,
                                                        test) != win32::ERROR_SUCCESS) {
                row.MoveNext();  // the edit is dropped
                continue;
            }
            services_.registry->RegCloseKey(test);

            const ProbeContext probe{*services_.registry, TargetAddress_, window_};
            HostNameSlot_.clear();
            Host_Name_Check_Out(probe, HostNameSlot_);
            if (HostNameSlot_.empty()) {
                row.MoveNext();
                continue;
            }
            User_Check_Out(probe, user, UserKeyMark_);
            if (UserKeyMark_ == "NG") {
                row.MoveNext();
                continue;
            }
            Cpu_Check_Out(probe);
            Memory_Check(probe);
            Maker_Check_Out(probe);
            Os_Check_Out(probe);
            Disk_Check_Out(probe);

            set_if_present(row, "Mac_Address", adapter);
            if (!user.empty()) window_.set_text(Field::txtCurrentUser, user);
            set_if_present(row, "Host_Name", HostNameSlot_);
            set_if_present(row, "maker", window_.text(Field::MakerView));
            set_if_present(row, "model", window_.text(Field::txtModel));
            set_if_present(row, "Memory", window_.text(Field::txtMemory));
            set_if_present(row, "hard_disk_model", window_.text(Field::txtHardDisk));
            set_if_present(row, "operating_system", window_.text(Field::txtOsName));
            set_if_present(row, "current_user", window_.text(Field::txtCurrentUser));
            const std::string cpu = window_.text(Field::txtCpu);
            if (numeric_value(cpu) > 0) row.SetField("central_processing_unit", dao::Value{cpu});
            row.SetField("Update_date", dao::Value{Run_Date});
            row.SetField("update_flag", dao::Value{true});
            const bool stored = row.Update().ok();
            row.MoveNext();

            window_.show_window();
            window_.clear_rows();
            // A row that was not stored stays pending, and the next run appends its programs;
            // appending them now as well would store them twice, so they are only shown.
            const WalkEnding ending =
                inventory_->Application_List_Out(*services_.registry, TargetAddress_, window_,
                                                 stored ? programs.get() : nullptr, Run_Date);
            if (ending == WalkEnding::ScanExhausted || ending == WalkEnding::ConnectionRefused) {
                break;
            }
        }
    }

    close(Pending_Rows);
    close(programs);
    close(hosts);
    Close_Database_Slots();
    window_.message_box(kBatchDoneMessage);
    Finish_Run(window_);
}

}  // namespace sandpiper
