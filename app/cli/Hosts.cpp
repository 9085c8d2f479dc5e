#include "app/cli/Hosts.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>

#include "app/AddressText.h"
#include "app/Summary.h"
#include "app/Window.h"
#include "app/cli/AddressRanges.h"
#include "app/cli/InventoryReader.h"
#include "app/cli/TextFormats.h"
#include "base/AsciiText.h"
#include "db/Dao.h"
#include "db/Inventory.h"
#include "db/InventoryEngine.h"

namespace sandpiper::cli {
namespace {

namespace column = inventory::column;

// The inventory opened for writing, or for reading alone; on failure `error` says why,
// naming the database without any password its URI holds.
struct OpenInventory {
    std::unique_ptr<dao::DBEngine> engine = make_inventory_engine();
    std::unique_ptr<dao::Database> db;
    std::string error;

    OpenInventory(const std::string& path, bool read_only) {
        std::error_code missing;
        if (!db::is_postgres_uri(path) && !std::filesystem::exists(path, missing)) {
            error = "no inventory database at " + db::shown_uri(path) +
                    " (create it with: sandpiper-cli init-db)";
            return;
        }
        dao::Workspace& workspace = engine->Workspaces(0);
        const dao::DbStatus opened =
            read_only ? workspace.OpenDatabaseReadOnly(path, db) : workspace.OpenDatabase(path, db);
        if (!opened) {
            error = "cannot open " + db::shown_uri(path) + ": " + opened.detail;
            return;
        }
        if (const std::string missing_tables = inventory::missing_inventory_tables(*db, false);
            !missing_tables.empty()) {
            error = db::shown_uri(path) + ": " + missing_tables;
        }
    }
    ~OpenInventory() {
        if (db) db->Close();
        engine->Workspaces(0).Close();
    }
    dao::Workspace& workspace() { return engine->Workspaces(0); }
};

Text column_text(dao::Recordset& rows, std::string_view name) {
    dao::Value value;
    if (!rows.GetField(name, value)) return std::nullopt;
    return dao::as_text(value);
}

// Walks the rows of a set from the first; `row` may delete the current one. Stops at the
// first failure other than the end of the set.
dao::DbStatus walk(dao::Recordset& rows, std::string_view probe,
                   const std::function<dao::DbStatus(dao::Recordset&)>& row) {
    rows.MoveFirst();
    while (true) {
        dao::Value value;
        const dao::DbStatus read = rows.GetField(probe, value);
        if (read.error == dao::DbError::NoCurrentRow) return {};
        if (!read) return read;
        if (auto status = row(rows); !status) return status;
        rows.MoveNext();
    }
}

// A stored flag as the batch's filter reads it: false and its spellings are pending.
std::optional<bool> surveyed_flag(const dao::Value& value) {
    if (const auto* b = std::get_if<bool>(&value)) return *b;
    if (const auto* n = std::get_if<std::int64_t>(&value)) return *n != 0;
    if (const auto* d = std::get_if<double>(&value)) return *d != 0;
    if (const auto* t = std::get_if<std::string>(&value)) {
        const std::string word = upper_ascii(trim_ascii(*t));
        if (word == "0" || word == "FALSE" || word == "NO" || word == "OFF") return false;
        if (!word.empty()) return true;
    }
    return std::nullopt;
}

bool given(const Text& text) {
    return text && !text->empty();
}

// The ID_Table row of `host`'s user: its name and position set where the host gives them,
// the row added when there is none.
dao::DbStatus write_user(dao::Database& db, const NewHost& host) {
    const dao::Value user[] = {*host.user};
    std::unique_ptr<dao::Recordset> rows;
    if (auto status = db.OpenRecordset(inventory::kDirectoryLookupQuery, dao::dbOpenDefault, rows,
                                       std::span<const dao::Value>(user));
        !status)
        return status;
    dao::Value id;
    const bool found = rows->GetField(column::kId, id).ok();
    dao::DbStatus status = found ? rows->Edit() : rows->AddNew();
    if (status && !found) status = rows->SetField(column::kId, *host.user);
    if (status && given(host.name)) status = rows->SetField(column::kName, *host.name);
    if (status && given(host.position)) status = rows->SetField(column::kPosition, *host.position);
    if (status) status = rows->Update();
    rows->Close();
    return status;
}

dao::DbStatus store_new_hosts(dao::Database& db, const std::vector<NewHost>& hosts,
                              HostsOutcome& outcome) {
    std::set<std::string> known;
    {
        std::unique_ptr<dao::Recordset> rows;
        const std::string query =
            "SELECT IP_address FROM " + std::string(inventory::kSystemInformationTable);
        if (auto status = db.OpenRecordset(query, dao::dbOpenDefault, rows); !status) return status;
        const auto status = walk(*rows, column::kIpAddress, [&known](dao::Recordset& r) {
            if (const Text address = column_text(r, column::kIpAddress))
                known.insert(host_key(*address));
            return dao::DbStatus{};
        });
        rows->Close();
        if (!status) return status;
    }
    std::unique_ptr<dao::Recordset> added;
    if (auto status = db.OpenRow(inventory::kSystemInformationTable, "", added); !status)
        return status;
    dao::DbStatus status;
    for (const NewHost& host : hosts) {
        if (given(host.user)) {
            status = write_user(db, host);
            if (!status) break;
            ++outcome.users_written;
        }
        if (!known.insert(host_key(host.address)).second) {
            outcome.untouched.push_back(host.address);
            continue;
        }
        status = added->AddNew();
        if (status) status = added->SetField(column::kIpAddress, host.address);
        if (status) status = added->SetField(column::kUpdateFlag, false);
        if (status && given(host.user)) status = added->SetField(column::kCurrentUser, *host.user);
        if (status) status = added->Update();
        if (!status) break;
        outcome.done.push_back(host.address);
    }
    added->Close();
    return status;
}

dao::DbStatus delete_hosts(dao::Database& db, const std::set<std::string>& wanted,
                           HostsOutcome& outcome) {
    std::set<std::string> removed;
    std::unique_ptr<dao::Recordset> rows;
    if (auto status =
            db.OpenRecordset(inventory::kSystemInformationTable, dao::dbOpenDynaset, rows);
        !status)
        return status;
    auto status = walk(*rows, column::kIpAddress, [&](dao::Recordset& r) {
        const Text address = column_text(r, column::kIpAddress);
        if (!address || !wanted.contains(host_key(*address))) return dao::DbStatus{};
        removed.insert(host_key(*address));
        return r.Delete();
    });
    rows->Close();
    if (!status) return status;
    // The programs are stored under the address as the batch normalised it.
    std::unique_ptr<dao::Recordset> programs;
    const std::string query = "SELECT IP_Address FROM " + std::string(inventory::kApplicationTable);
    if (db.OpenRecordset(query, dao::dbOpenDefault, programs)) {
        status = walk(*programs, column::kIpAddress, [&](dao::Recordset& r) {
            const Text address = column_text(r, column::kIpAddress);
            if (!address || !removed.contains(host_key(*address))) return dao::DbStatus{};
            ++outcome.programs_removed;
            return r.Delete();
        });
        programs->Close();
    }
    outcome.done.assign(removed.begin(), removed.end());
    return status;
}

// Runs `change` in one transaction of the configured database.
HostsOutcome change_hosts(
    const std::string& database,
    const std::function<dao::DbStatus(dao::Database&, HostsOutcome&)>& change) {
    HostsOutcome outcome;
    OpenInventory inventory(database, false);
    if (!inventory.error.empty()) {
        outcome.error = inventory.error;
        return outcome;
    }
    dao::DbStatus status = inventory.workspace().BeginTrans();
    if (status) status = change(*inventory.db, outcome);
    if (status) status = inventory.workspace().CommitTrans();
    if (!status) {
        inventory.workspace().Rollback();
        outcome.error = "nothing was changed in " + db::shown_uri(database) + ": " + status.detail;
        outcome.done.clear();
        outcome.untouched.clear();
    }
    return outcome;
}

// One record of RFC 4180 from `content` at `pos`; false at the end of the text, and `error`
// set for a quoted field that does not close.
bool next_record(std::string_view content, std::size_t& pos, std::vector<std::string>& fields,
                 std::string& error) {
    fields.clear();
    if (pos >= content.size()) return false;
    std::string field;
    bool quoted = false;
    while (pos < content.size()) {
        const char c = content[pos++];
        if (quoted) {
            if (c != '"') {
                field += c;
            } else if (pos < content.size() && content[pos] == '"') {
                field += '"';
                ++pos;
            } else {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.push_back(std::move(field));
            field.clear();
        } else if (c == '\n') {
            break;
        } else if (c != '\r' || (pos < content.size() && content[pos] != '\n')) {
            field += c;
        }
    }
    if (quoted) {
        error = "a quoted field does not end";
        return false;
    }
    fields.push_back(std::move(field));
    return true;
}

// The columns a text takes on a terminal: two for the wide characters of Japanese (kanji,
// kana, full-width forms), one for the others, so that a Japanese name lines up.
std::size_t shown_width(std::string_view utf8) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::uint32_t cp = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k)
            cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                          (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                          (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                          (cp >= 0xFFE0 && cp <= 0xFFE6) || cp >= 0x20000;
        n += wide ? 2 : 1;
        i += length;
    }
    return n;
}

std::string padded(std::string text, std::size_t width) {
    const std::size_t shown = shown_width(text);
    if (shown < width) text.append(width - shown, ' ');
    return text;
}

std::string state_text(const std::optional<bool>& surveyed) {
    if (!surveyed) return "unknown";
    return *surveyed ? "surveyed" : "pending";
}

using Row = std::vector<Text>;

Row listed_row(const ListedHost& h) {
    return {h.address,  state_text(h.surveyed), h.host_name, h.mac_address, h.user, h.name,
            h.position, h.update_date,          h.moved};
}

constexpr const char* kListColumns[] = {"address", "state",    "host_name",   "mac_address", "user",
                                        "name",    "position", "update_date", "moved"};

}  // namespace

std::string host_key(std::string_view address) {
    const std::string_view text = trim_ascii(address);
    std::uint32_t number = 0;
    if (parse_ipv4(text, number)) return format_ipv4(number);
    return upper_ascii(text);
}

HostsOutcome add_hosts(const std::string& database, const std::vector<NewHost>& hosts) {
    return change_hosts(database, [&hosts](dao::Database& db, HostsOutcome& outcome) {
        return store_new_hosts(db, hosts, outcome);
    });
}

HostsOutcome remove_hosts(const std::string& database, const std::vector<std::string>& addresses) {
    std::set<std::string> wanted;
    for (const std::string& a : addresses) wanted.insert(host_key(a));
    HostsOutcome outcome =
        change_hosts(database, [&wanted](dao::Database& db, HostsOutcome& changed) {
            return delete_hosts(db, wanted, changed);
        });
    if (!outcome.error.empty()) return outcome;
    std::set<std::string> done(outcome.done.begin(), outcome.done.end());
    outcome.done.clear();
    std::set<std::string> said;
    for (const std::string& a : addresses) {
        if (!said.insert(host_key(a)).second) continue;
        (done.contains(host_key(a)) ? outcome.done : outcome.untouched).push_back(a);
    }
    return outcome;
}

bool list_hosts(const std::string& database, std::vector<ListedHost>& out, std::string& error) {
    OpenInventory inventory(database, true);
    if (!inventory.error.empty()) {
        error = inventory.error;
        return false;
    }
    dao::Database& db = *inventory.db;
    // Users by their ID as the survey's lookup matches them: without regard to case.
    std::map<std::string, std::pair<Text, Text>> users;
    std::unique_ptr<dao::Recordset> rows;
    if (db.OpenRecordset("SELECT * FROM " + std::string(inventory::kIdTable), dao::dbOpenDefault,
                         rows)) {
        walk(*rows, column::kId, [&users](dao::Recordset& r) {
            if (const Text id = column_text(r, column::kId)) {
                users.try_emplace(upper_ascii(*id), column_text(r, column::kName),
                                  column_text(r, column::kPosition));
            }
            return dao::DbStatus{};
        });
        rows->Close();
    }
    const std::map<std::string, MoveNote> moves = read_host_moves(db);
    const dao::DbStatus opened =
        db.OpenRecordset("SELECT * FROM " + std::string(inventory::kSystemInformationTable),
                         dao::dbOpenDefault, rows);
    if (!opened) {
        error = "cannot read " + db::shown_uri(database) + ": " + opened.detail;
        return false;
    }
    const dao::DbStatus read = walk(*rows, column::kIpAddress, [&](dao::Recordset& r) {
        ListedHost host;
        host.address = column_text(r, column::kIpAddress);
        dao::Value flag;
        if (r.GetField(column::kUpdateFlag, flag)) host.surveyed = surveyed_flag(flag);
        host.host_name = column_text(r, column::kHostName);
        host.mac_address = column_text(r, column::kMacAddress);
        host.user = column_text(r, column::kCurrentUser);
        host.update_date = column_text(r, column::kUpdateDate);
        if (const auto found = moves.find(host_key(host.address.value_or("")));
            found != moves.end())
            host.moved = move_note_text(found->second);
        if (host.user) {
            if (const auto found = users.find(upper_ascii(*host.user)); found != users.end()) {
                host.name = found->second.first;
                host.position = found->second.second;
            }
        }
        out.push_back(std::move(host));
        return dao::DbStatus{};
    });
    rows->Close();
    if (!read) {
        error = "cannot read " + db::shown_uri(database) + ": " + read.detail;
        return false;
    }
    return true;
}

bool parse_host_file(std::string_view content, std::vector<NewHost>& out, std::string& error) {
    if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
    std::size_t pos = 0;
    std::vector<std::string> fields;
    for (int line = 1;; ++line) {
        std::string wrong;
        if (!next_record(content, pos, fields, wrong)) {
            if (!wrong.empty()) error = "line " + std::to_string(line) + ": " + wrong;
            return wrong.empty();
        }
        for (std::string& f : fields) f = std::string(trim_ascii(f));
        if (fields.size() == 1 && fields[0].empty()) continue;
        if (line == 1 && upper_ascii(fields[0]) == "ADDRESS") continue;
        const auto fail = [&](const std::string& why) {
            error = "line " + std::to_string(line) + ": " + why;
            return false;
        };
        if (fields.size() > 4) return fail("more than four fields (address, name, user, position)");
        fields.resize(4);
        NewHost host;
        std::uint32_t number = 0;
        if (parse_ipv4(fields[0], number)) {
            host.address = format_ipv4(number);
        } else if (!looks_like_addresses(fields[0]) &&
                   fields[0].size() <= static_cast<std::size_t>(kAddressMaxLength) &&
                   is_address_or_host_name(fields[0])) {
            host.address = fields[0];
        } else {
            return fail(escape_controls(fields[0]) + ": not an IPv4 address or a host name");
        }
        const auto optional = [](std::string& f) { return f.empty() ? Text{} : Text{f}; };
        host.name = optional(fields[1]);
        host.user = optional(fields[2]);
        host.position = optional(fields[3]);
        if (!host.user && (host.name || host.position))
            return fail("a name or a position needs the user it belongs to");
        out.push_back(std::move(host));
    }
}

std::string hosts_text(const std::vector<ListedHost>& hosts, bool terminal) {
    std::vector<Row> rows;
    rows.push_back({});
    for (const char* name : kListColumns) rows.back().push_back(upper_ascii(name));
    for (const ListedHost& h : hosts) rows.push_back(listed_row(h));
    std::vector<std::size_t> widths(std::size(kListColumns), 0);
    std::vector<std::vector<std::string>> cells;
    for (const Row& row : rows) {
        cells.emplace_back();
        for (std::size_t i = 0; i < row.size(); ++i) {
            std::string text = row[i].value_or("-");
            if (text.empty()) text = "-";
            if (terminal) text = escape_controls(text);
            widths[i] = std::max(widths[i], shown_width(text));
            cells.back().push_back(std::move(text));
        }
    }
    std::string out;
    for (const auto& row : cells) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? padded(row[i], widths[i] + 2) : row[i];
        out += line + "\n";
    }
    return out;
}

std::string hosts_csv(const std::vector<ListedHost>& hosts, bool terminal) {
    const CsvStyle style{false, terminal};
    std::vector<Text> header(std::begin(kListColumns), std::end(kListColumns));
    std::string out = csv_start(style) + csv_record(header, style);
    for (const ListedHost& h : hosts) out += csv_record(listed_row(h), style);
    return out;
}

std::string hosts_json(const std::vector<ListedHost>& hosts) {
    std::string out = "{\"hosts\": [";
    for (std::size_t n = 0; n < hosts.size(); ++n) {
        const Row row = listed_row(hosts[n]);
        out += n == 0 ? "\n  {" : ",\n  {";
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0) out += ", ";
            out += json_string(kListColumns[i]) + ": " + json_value(row[i]);
        }
        out += "}";
    }
    out += hosts.empty() ? "]}\n" : "\n]}\n";
    return out;
}

}  // namespace sandpiper::cli
