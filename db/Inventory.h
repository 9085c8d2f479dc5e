#pragma once

#include <string>
#include <string_view>

// The inventory database: its tables and the statements the runs issue against it.
namespace sandpiper::inventory {

inline constexpr std::string_view kIdTable = "ID_Table";
inline constexpr std::string_view kSystemInformationTable = "System_Information";
inline constexpr std::string_view kApplicationTable = "Application_Table";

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

// The database file: $SANDPIPER_DATABASE, else $XDG_DATA_HOME/sandpiper/SystemData.db,
// with ~/.local/share when XDG_DATA_HOME is unset or not an absolute path.
std::string inventory_database_path();

// Creates a new database file at `path` (and its folder) holding ID_Table,
// System_Information and an empty Application_Table. An existing file is refused and not
// touched. On failure `error` says why, and no half-made file is left behind. A PostgreSQL
// connection URI gets the same tables in that database, which must hold none of them yet.
bool create_inventory_database(const std::string& path, std::string& error);

}  // namespace sandpiper::inventory
