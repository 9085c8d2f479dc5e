#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/Runs.h"
#include "app/SurveyResult.h"
#include "app/Window.h"
#include "db/Dao.h"
#include "software/KeyWalk.h"
#include "software/SoftwareInventory.h"

namespace sandpiper {

// Where one batch host is surveyed: the window its facts and programs are shown in, the
// walk that lists them, the host's target, connection state, user mark and host name slot,
// and the result the window shows. The one-at-a-time run surveys on the runs' own window and
// state; each lane of a parallel run has its own.
struct Runs::BatchLane {
    Window& window;
    SoftwareInventory& inventory;
    std::string& target;
    std::string& connection_state;
    std::string& user_mark;
    std::string& host_name;
    SurveyResult& shown;
};

// What the survey of a batch host read, for the store.
struct Runs::SurveyedHost {
    // False when the survey ended without anything to store.
    bool ready = false;
    // Its facts and listed rows, once the survey is ready.
    SurveyResult result;
    std::vector<ApplicationEntry> programs;
    WalkEnding ending = WalkEnding::Complete;
};

namespace batch {

// The text of a column of the current row, empty for Null or a column that cannot be read.
std::string text_field(dao::Recordset& rows, std::string_view column);
// The row's flag reads FALSE, as Jet reads a Yes/No.
bool still_pending(dao::Recordset& rows);
// Why a host could not be stored, for the operator.
std::string write_reason(const dao::DbStatus& status);
// A database that another program holds past the wait, or whose file is damaged, in words
// of its own, and its word for the window in `japanese`: neither is a file that is not a
// database or not an inventory. Empty, `japanese` untouched, for any other failure.
std::string database_failure(const std::string& shown_path, const dao::DbStatus& status,
                             std::string_view& japanese);

}  // namespace batch

}  // namespace sandpiper
