#include "tests/e2e/network/Inventory.h"

#include <sqlite3.h>

#include <ctime>

#include "tests/e2e/network/PcDescription.h"
#include "tests/e2e/network/Process.h"

namespace sandpiper::e2e {

bool Inventory::create(const std::string& path, const std::string& credentials,
                       std::string& error) {
    const Finished f = run({SANDPIPER_CLI, "init-db"},
                           {{"SANDPIPER_DATABASE", path}, {"SANDPIPER_CREDENTIALS", credentials}});
    if (f.status != 0) error = "init-db: " + f.err;
    return f.status == 0;
}

bool Inventory::exec(const std::string& sql, std::string& error) const {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    char* message = nullptr;
    ok = ok && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK;
    if (!ok) error = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    sqlite3_close(db);
    return ok;
}

std::vector<Row> Inventory::rows(const std::string& sql) const {
    std::vector<Row> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return out;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            Row row;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                if (sqlite3_column_type(st, c) == SQLITE_NULL) {
                    row.push_back(std::nullopt);
                } else {
                    const auto* text = sqlite3_column_text(st, c);
                    row.push_back(
                        std::string(reinterpret_cast<const char*>(text),
                                    static_cast<std::size_t>(sqlite3_column_bytes(st, c))));
                }
            }
            out.push_back(std::move(row));
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

std::string Inventory::integrity() const {
    const auto r = rows("PRAGMA integrity_check");
    return r.empty() || r[0].empty() || !r[0][0] ? "no answer" : *r[0][0];
}

const std::vector<DirectoryEntry>& office_directory() {
    static const std::vector<DirectoryEntry> entries = {
        {"User_A", "山田 太郎", "課長"},
        {"USER_C", nullptr, "主任"},
        {"tanaka", "田中 花子", "係長"},
    };
    return entries;
}

const std::vector<std::string>& batch_order() {
    static const std::vector<std::string> order = {"A", "G", "B", "E", "C", "F", "D", "A"};
    return order;
}

bool fill_office_inventory(const Inventory& db, std::string& error) {
    std::string sql;
    for (const DirectoryEntry& e : office_directory()) {
        sql += "INSERT INTO ID_Table (ID, name, Position) VALUES ('" + std::string(e.id) + "', " +
               (e.name ? "'" + std::string(e.name) + "'" : std::string("NULL")) + ", '" +
               e.position + "');";
    }
    for (const std::string& label : batch_order()) {
        sql +=
            "INSERT INTO System_Information (IP_address, update_flag, maker, current_user) "
            "VALUES ('" +
            pc(label).address + "', 0, 'earlier maker', 'earlier user');";
    }
    return db.exec(sql, error);
}

std::vector<Row> host_rows(const Inventory& db) {
    return db.rows(
        "SELECT IP_address, update_flag, Mac_Address, Host_Name, maker, model, "
        "central_processing_unit, Memory, hard_disk_model, operating_system, current_user, "
        "Update_date FROM System_Information ORDER BY rowid");
}

std::vector<Row> program_rows(const Inventory& db) {
    return db.rows(
        "SELECT IP_Address, Program_Name, Version, Install_Date, Product_ID, Update_Date "
        "FROM Application_Table ORDER BY rowid");
}

std::string today_stored() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

}  // namespace sandpiper::e2e
