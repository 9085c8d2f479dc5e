#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "db/Dao.h"

// The inventory database: its tables and the statements the runs issue against it.
namespace sandpiper::inventory {

inline constexpr std::string_view kIdTable = "ID_Table";
inline constexpr std::string_view kSystemInformationTable = "System_Information";
inline constexpr std::string_view kApplicationTable = "Application_Table";

// Past cycles' program rows, kept by the flag reset before it empties Application_Table;
// never dropped. Its columns are those of Application_Table, then the reset's date and the
// number of the cycle (1 for the rows of the first reset, one more for each reset after).
inline constexpr std::string_view kHistoryTable = "Application_History";
// Past cycles' host facts, kept by the same reset from System_Information: each host row's
// facts as the cycle left them, with the same reset date and cycle number; never dropped.
inline constexpr std::string_view kFactsHistoryTable = "System_History";
// What the batch noticed when a different PC answered at a host row's address: the row's
// adapter address and host name before it stored the new ones, those read now, and the
// run's date. Appended only; a host's latest row is its note.
inline constexpr std::string_view kHostMovesTable = "Host_Moves";

// The columns the runs read and write, by table. Names match without regard to case.
namespace column {
// System_Information
inline constexpr std::string_view kIpAddress = "IP_address";
inline constexpr std::string_view kUpdateFlag = "update_flag";
inline constexpr std::string_view kMacAddress = "Mac_Address";
inline constexpr std::string_view kHostName = "Host_Name";
inline constexpr std::string_view kMaker = "maker";
inline constexpr std::string_view kModel = "model";
inline constexpr std::string_view kCpu = "central_processing_unit";
inline constexpr std::string_view kMemory = "Memory";
inline constexpr std::string_view kDiskModel = "hard_disk_model";
inline constexpr std::string_view kOperatingSystem = "operating_system";
inline constexpr std::string_view kCurrentUser = "current_user";
inline constexpr std::string_view kUpdateDate = "Update_date";
// Application_Table and Application_History (IP_address and Update_date as above)
inline constexpr std::string_view kProgramName = "Program_Name";
inline constexpr std::string_view kVersion = "Version";
inline constexpr std::string_view kInstallDate = "Install_Date";
inline constexpr std::string_view kProductId = "Product_ID";
// Application_History and System_History only
inline constexpr std::string_view kResetDate = "Reset_Date";
inline constexpr std::string_view kCycle = "Cycle";
// Host_Moves (IP_address as above)
inline constexpr std::string_view kStoredMacAddress = "Stored_Mac_Address";
inline constexpr std::string_view kNowMacAddress = "Now_Mac_Address";
inline constexpr std::string_view kStoredHostName = "Stored_Host_Name";
inline constexpr std::string_view kNowHostName = "Now_Host_Name";
inline constexpr std::string_view kNotedDate = "Noted_Date";
// ID_Table
inline constexpr std::string_view kId = "ID";
inline constexpr std::string_view kName = "name";
inline constexpr std::string_view kPosition = "Position";
}  // namespace column

inline constexpr std::string_view kCreateHistoryStatement =
    "Create Table Application_History ("
    " IP_Address VARCHAR(50),"
    " Program_Name VARCHAR(200),"
    " Version VARCHAR(100),"
    " Install_Date VARCHAR(20),"
    " Product_ID VARCHAR(100),"
    " Update_Date DATE,"
    " Reset_Date DATE,"
    " Cycle INTEGER)";

// System_History as a new database holds it; a flag reset that finds none makes it with the
// fact columns the host table has.
inline constexpr std::string_view kCreateFactsHistoryStatement =
    "Create Table System_History ("
    " IP_address VARCHAR(255),"
    " Mac_Address VARCHAR(255),"
    " Host_Name VARCHAR(255),"
    " maker VARCHAR(255),"
    " model VARCHAR(255),"
    " central_processing_unit VARCHAR(255),"
    " Memory VARCHAR(255),"
    " hard_disk_model VARCHAR(255),"
    " operating_system VARCHAR(255),"
    " current_user VARCHAR(255),"
    " Update_date DATE,"
    " Reset_Date DATE,"
    " Cycle INTEGER)";

// Host_Moves as a new database holds it; a batch that finds none makes it.
inline constexpr std::string_view kCreateHostMovesStatement =
    "Create Table Host_Moves ("
    " IP_address VARCHAR(255),"
    " Stored_Mac_Address VARCHAR(255),"
    " Now_Mac_Address VARCHAR(255),"
    " Stored_Host_Name VARCHAR(255),"
    " Now_Host_Name VARCHAR(255),"
    " Noted_Date DATE)";

// Whether `database` has `table`; a query that fails for any reason counts as none.
bool table_exists(dao::Database& database, std::string_view table);

// A host column that System_History keeps: its name, and whether it holds a date.
struct HistoryColumn {
    std::string_view name;
    bool date = false;
};

// System_History with `columns` (texts of 255 characters, or dates), then the reset's date
// and the cycle's number.
std::string create_facts_history_statement(std::span<const HistoryColumn> columns);

// A query of `table` that reads none of `columns`: it fails on a table without one of them.
std::string columns_probe(std::string_view table, std::span<const std::string_view> columns);

// The highest cycle number kept so far in each history, as the one column "Last" (Null
// when none). A cycle without programs leaves no row in Application_History, so both count.
inline constexpr std::string_view kLastCycleQuery =
    "SELECT Max(Cycle) AS Last FROM Application_History";
inline constexpr std::string_view kLastFactsCycleQuery =
    "SELECT Max(Cycle) AS Last FROM System_History";

// Copies every row of Application_Table into Application_History, with `reset_date`
// ("yyyy/mm/dd") and `cycle`.
std::string copy_to_history_statement(std::string_view reset_date, std::int64_t cycle);

// Copies `columns` of every row of System_Information into System_History, with
// `reset_date` ("yyyy/mm/dd") and `cycle`.
std::string copy_facts_to_history_statement(std::span<const std::string_view> columns,
                                            std::string_view reset_date, std::int64_t cycle);

// The cycle number a history row holds, as the engine reads it back: a number, a text of
// digits, or Yes, which is how a stored 1 in an INTEGER column may come back (the first
// cycle). None for anything else.
std::optional<std::int64_t> cycle_number(const dao::Value& value);

// Drops the program rows of the last inventory cycle.
inline constexpr std::string_view kDropProgramsStatement = "Drop Table Application_Table;";

// Creates Application_Table; the seven literals joined with nothing between them.
inline constexpr std::string_view kCreateProgramsStatement =
    "Create Table Application_Table ("
    " IP_Address  VARCHAR(50),"
    " Program_Name VARCHAR(200),"
    " Version VARCHAR (100),"
    " Install_Date VARCHAR (20),"
    " Product_ID VARCHAR(100),"
    " Update_Date DATE)";

// The filter of the pending hosts of System_Information.
inline constexpr std::string_view kPendingHostsFilter =
    "[Update_Flag] = "
    "FALSE";

// Every host row, for the flag reset; the trailing blank is part of the text.
inline constexpr std::string_view kAllHostsQuery = "SELECT * FROM System_Information ";

// The directory lookup: the ID_Table rows whose ID equals the one bound parameter, the
// logged-on user name in upper case. Bound, never pasted into the text, so that a name
// with an apostrophe is just a name.
inline constexpr std::string_view kDirectoryLookupQuery =
    "PARAMETERS [User_Id] Text ( 255 ); SELECT * FROM ID_Table WHERE ID = [User_Id];";

// Empty when `database` holds System_Information with its address and flag columns, and,
// when `programs_too`, Application_Table with its six columns; otherwise what is missing,
// in a sentence, and in `failure` the status of the read that failed (a locked or damaged
// file fails there too). Reads only: nothing is created or changed.
std::string missing_inventory_tables(dao::Database& database, bool programs_too,
                                     dao::DbStatus* failure = nullptr);

// Creates a new database file at `path` (and its folder) holding ID_Table,
// System_Information and an empty Application_Table. An existing file is refused and not
// touched. On failure `error` says why, and no half-made file is left behind. A PostgreSQL
// connection URI gets the same tables in that database, which must hold none of them yet.
bool create_inventory_database(const std::string& path, std::string& error);

}  // namespace sandpiper::inventory
