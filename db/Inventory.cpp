#include "db/Inventory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "db/JetSql.h"
#include "db/PgConnection.h"
#include "db/PgInventory.h"
#include "db/SqliteConnection.h"

namespace sandpiper::inventory {
namespace {

// The prepared tables. Their text columns take 255 characters, the size of a Jet text
// column; a new host row is pending unless the operator says otherwise.
constexpr std::string_view kCreateDirectory =
    "CREATE TABLE \"ID_Table\" (\"ID\" VARCHAR(255), \"name\" VARCHAR(255), "
    "\"Position\" VARCHAR(255))";
constexpr std::string_view kCreateHosts =
    "CREATE TABLE \"System_Information\" ("
    "\"IP_address\" VARCHAR(255), "
    "\"update_flag\" BOOLEAN DEFAULT 0, "
    "\"Mac_Address\" VARCHAR(255), "
    "\"Host_Name\" VARCHAR(255), "
    "\"maker\" VARCHAR(255), "
    "\"model\" VARCHAR(255), "
    "\"central_processing_unit\" VARCHAR(255), "
    "\"Memory\" VARCHAR(255), "
    "\"hard_disk_model\" VARCHAR(255), "
    "\"operating_system\" VARCHAR(255), "
    "\"current_user\" VARCHAR(255), "
    "\"Update_date\" DATE)";

void remove_database_files(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((path + suffix).c_str());
}

bool create_tables(const std::string& path, std::string& error) {
    std::shared_ptr<db::Connection> connection;
    auto status = db::Connection::open(path, db::SqliteOptions{}, connection);
    db::Translation programs, moves;
    if (status) status = db::translate_statement(kCreateProgramsStatement, nullptr, programs);
    if (status) status = db::translate_statement(kCreateHostMovesStatement, nullptr, moves);
    // A new file starts with the WAL journal; an existing one always keeps its own.
    if (status) status = connection->run("PRAGMA journal_mode=WAL");
    if (status) status = connection->begin();
    if (status) status = connection->run(kCreateDirectory);
    if (status) status = connection->run(kCreateHosts);
    if (status) status = connection->run(programs.sql);
    if (status) status = connection->run(moves.sql);
    if (status) status = connection->commit();
    if (connection) {
        if (!status) connection->rollback();
        connection->close();
    }
    if (!status) error = "cannot create the tables of " + path + ": " + status.detail;
    return status.ok();
}

}  // namespace

bool table_exists(dao::Database& database, std::string_view table) {
    std::unique_ptr<dao::Recordset> rows;
    const dao::DbStatus status = database.OpenRecordset(
        "SELECT * FROM " + std::string(table) + " WHERE 1 = 0", dao::dbOpenDefault, rows);
    if (rows) rows->Close();
    return status.ok();
}

std::string copy_to_history_statement(std::string_view reset_date, std::int64_t cycle) {
    const std::string columns =
        "IP_Address, Program_Name, Version, Install_Date, Product_ID, "
        "Update_Date";
    return "INSERT INTO Application_History (" + columns + ", Reset_Date, Cycle) SELECT " +
           columns + ", #" + std::string(reset_date) + "#, " + std::to_string(cycle) +
           " FROM Application_Table";
}

namespace {

std::string joined(std::span<const std::string_view> columns) {
    std::string out;
    for (const std::string_view column : columns) {
        if (!out.empty()) out += ", ";
        out += column;
    }
    return out;
}

}  // namespace

std::string copy_facts_to_history_statement(std::span<const std::string_view> columns,
                                            std::string_view reset_date, std::int64_t cycle) {
    const std::string listed = joined(columns);
    return "INSERT INTO System_History (" + listed + ", Reset_Date, Cycle) SELECT " + listed +
           ", #" + std::string(reset_date) + "#, " + std::to_string(cycle) +
           " FROM System_Information";
}

std::string create_facts_history_statement(std::span<const HistoryColumn> columns) {
    std::string out = "Create Table System_History (";
    for (const HistoryColumn& column : columns)
        out += " " + std::string(column.name) + (column.date ? " DATE," : " VARCHAR(255),");
    return out + " Reset_Date DATE, Cycle INTEGER)";
}

std::string columns_probe(std::string_view table, std::span<const std::string_view> columns) {
    return "SELECT " + joined(columns) + " FROM " + std::string(table) + " WHERE 1 = 0";
}

std::optional<std::int64_t> cycle_number(const dao::Value& value) {
    if (const auto* n = std::get_if<std::int64_t>(&value)) return *n;
    if (const auto* yes = std::get_if<bool>(&value))
        return *yes ? std::optional<std::int64_t>(1) : std::nullopt;
    if (const auto* d = std::get_if<double>(&value)) return static_cast<std::int64_t>(*d);
    if (const auto text = dao::as_text(value)) {
        if (!text->empty() && text->size() < 10 &&
            text->find_first_not_of("0123456789") == std::string::npos)
            return std::stoll(*text);
    }
    return std::nullopt;
}

std::string missing_inventory_tables(dao::Database& database, bool programs_too,
                                     dao::DbStatus* failure) {
    struct Needed {
        std::string_view table;
        std::string_view query;
    };
    const Needed needed[] = {
        {kSystemInformationTable,
         "SELECT IP_address, update_flag FROM System_Information WHERE 1 = 0"},
        {kApplicationTable,
         "SELECT IP_Address, Program_Name, Version, Install_Date, Product_ID, Update_Date FROM "
         "Application_Table WHERE 1 = 0"},
    };
    for (const Needed& n : needed) {
        if (n.table == kApplicationTable && !programs_too) continue;
        std::unique_ptr<dao::Recordset> rows;
        const dao::DbStatus status = database.OpenRecordset(n.query, dao::dbOpenDefault, rows);
        if (rows) rows->Close();
        if (!status) {
            if (failure) *failure = status;
            if (status.error == dao::DbError::Busy)
                return "the database is locked: " + status.detail;
            return "no " + std::string(n.table) + " table with its columns (" + status.detail + ")";
        }
    }
    return "";
}

bool create_inventory_database(const std::string& path, std::string& error) {
    if (db::is_postgres_uri(path)) {
        // The history tables too, which the flag reset would otherwise make: a scanner's
        // account need not be allowed to create tables.
        const std::string_view tables[] = {kIdTable,           kSystemInformationTable,
                                           kApplicationTable,  kHistoryTable,
                                           kFactsHistoryTable, kHostMovesTable};
        const std::string_view definitions[] = {kCreateDirectory,
                                                kCreateHosts,
                                                kCreateProgramsStatement,
                                                kCreateHistoryStatement,
                                                kCreateFactsHistoryStatement,
                                                kCreateHostMovesStatement};
        return db::create_postgres_inventory(path, tables, definitions, error);
    }
    bool created = false;
    try {
        if (path.empty()) {
            error = "no database path given";
            return false;
        }
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) {
            error = path + " already exists; it was left as it is";
            return false;
        }
        if (errno != ENOENT) {
            error = "cannot use " + path + ": " + std::strerror(errno);
            return false;
        }
        const std::filesystem::path folder = std::filesystem::path(path).parent_path();
        if (!folder.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(folder, ec);
            if (ec) {
                error = "cannot create the folder " + folder.string() + ": " + ec.message();
                return false;
            }
        }
        // O_EXCL: a file that appeared since the check above is still never overwritten.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            error = errno == EEXIST ? path + " already exists; it was left as it is"
                                    : "cannot create " + path + ": " + std::strerror(errno);
            return false;
        }
        ::close(fd);
        created = true;
        if (!create_tables(path, error)) {
            remove_database_files(path);
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        error = std::string("cannot create the database: ") + e.what();
        if (created) remove_database_files(path);
        return false;
    }
}

}  // namespace sandpiper::inventory
