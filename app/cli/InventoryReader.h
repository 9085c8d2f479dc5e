#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/BatchReport.h"
#include "app/FactTable.h"
#include "db/Dao.h"

namespace sandpiper::cli {

using Text = std::optional<std::string>;  // nullopt: the column held Null or is missing

struct ProgramRecord {
    Text name, version, install_date, product_id, update_date;
};

// One host row of System_Information with the program rows stored for it.
struct HostRecord {
    std::string target;  // the normalised address the batch stores its programs under
    std::optional<bool> surveyed;
    // The host columns' texts by fact; IP_address as the operator entered it.
    std::array<Text, kHostFactCount> facts;
    std::vector<ProgramRecord> programs;
    // The latest note of a different PC answering at its address, as move_note_text has it.
    Text moved;

    Text& fact(HostFact f) { return facts[index_of(f)]; }
    const Text& fact(HostFact f) const { return facts[index_of(f)]; }
};

struct Inventory {
    std::vector<HostRecord> hosts;
    // An earlier cycle read from the history, and the date of the reset that began it (that
    // of the cycle before), where one is kept.
    bool kept = false;
    Text began;
};

// The facts that have a host column, in the order of the fact table: the one list that the
// export's header, its rows and the report share.
struct HostColumn {
    std::string_view name;
    HostFact fact;
    // A number or a date, which a spreadsheet may take for one; the other columns are texts.
    bool figure = false;
    bool date = false;
};
const std::vector<HostColumn>& host_columns();

// A different PC answering at a host's address, as the batch noted it, and the date.
struct MoveNote {
    HostMove move;
    std::string date;
};
// "2027/01/03: stored 00-1B-21-3C-4D-5E, now 52-54-00-12-34-56".
std::string move_note_text(const MoveNote& note);
// The latest note of each address in Host_Moves, by host_key of the address; none when the
// inventory keeps no such notes (one from before they were kept).
std::map<std::string, MoveNote> read_host_moves(dao::Database& db);

struct ReadOutcome {
    bool ok = false;
    std::string error;  // why not, in one line
};

// Reads the current cycle: every row of System_Information in the table's order, each with
// the rows of Application_Table stored under its normalised address, in their order.
// Program rows whose address matches no host row are kept, under a host of that address
// with no facts, so that the export loses nothing the table holds.
ReadOutcome read_inventory(const std::string& database_path, Inventory& out);

// One earlier inventory cycle that the flag reset kept in Application_History and
// System_History: its number and the date of the reset that ended it.
struct Cycle {
    long number = 0;
    std::string reset_date;
};

// The earlier cycles, oldest first; none when the database keeps no history.
ReadOutcome read_cycles(const std::string& database_path, std::vector<Cycle>& out);

// Earlier cycle `number`: the host rows System_History kept of it, in the table's order,
// each with the program rows Application_History kept under its address; program rows of
// an address with no such host row (a cycle from before the facts were kept) come under a
// host of that address with no facts.
ReadOutcome read_past_inventory(const std::string& database_path, long number, Inventory& out);

}  // namespace sandpiper::cli
