#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The host rows of the inventory as the operator manages them: added, listed and removed
// through the database layer, never by SQL of their own, on SQLite and PostgreSQL alike.
namespace sandpiper::cli {

using Text = std::optional<std::string>;

// One host to add. With a user, the user also gets (or keeps) an ID_Table row, which takes
// the name and the position: those are what a survey shows for the user of a PC, and
// ID_Table is where the survey looks them up. The user also goes into current_user, until a
// batch reads the user that is logged on.
struct NewHost {
    std::string address;
    Text name, user, position;
};

// What a change of the host rows did; `error` is set when nothing could be done.
struct HostsOutcome {
    std::string error;
    std::vector<std::string> done;       // added, or removed
    std::vector<std::string> untouched;  // already in the inventory, or not in it
    std::int64_t programs_removed = 0;
    std::int64_t users_written = 0;
};

// The key by which two addresses are the same host: a dotted address as the batch reads it
// (leading zeros dropped), a name without regard to case.
std::string host_key(std::string_view address);

// Adds the hosts whose address is not in System_Information yet (nor earlier in `hosts`),
// each as a pending row, all in one transaction with their users' ID_Table rows.
HostsOutcome add_hosts(const std::string& database, const std::vector<NewHost>& hosts);

// Removes the rows of these addresses from System_Information and their programs of the
// current cycle from Application_Table, in one transaction; the kept cycles keep theirs.
HostsOutcome remove_hosts(const std::string& database, const std::vector<std::string>& addresses);

struct ListedHost {
    Text address;
    std::optional<bool> surveyed;  // nullopt: a flag that is Null, which no batch takes
    Text host_name, mac_address, user, name, position, update_date;
    // The latest note of a different PC answering at the address, as move_note_text has it.
    Text moved;
};

// Every host row, in the table's order, the user's name and position from ID_Table. False,
// with `error`, when the database cannot be read.
bool list_hosts(const std::string& database, std::vector<ListedHost>& out, std::string& error);

// The import file: CSV lines of address, then optionally name, user and position (RFC 4180
// quoting, LF or CR LF, an optional byte-order mark and an optional header line starting
// with "address"). False, with `error` naming the line, for a line that is not well formed.
bool parse_host_file(std::string_view content, std::vector<NewHost>& out, std::string& error);

// The three renderings of `hosts list`; `terminal` writes control characters out.
std::string hosts_text(const std::vector<ListedHost>& hosts, bool terminal);
std::string hosts_csv(const std::vector<ListedHost>& hosts, bool terminal);
std::string hosts_json(const std::vector<ListedHost>& hosts);

}  // namespace sandpiper::cli
