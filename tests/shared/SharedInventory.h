#pragma once

// The office's inventory in a shared PostgreSQL database, filled and read through libpq as
// an operator's psql would: for the tests and the benchmark of several scanners.

#include <libpq-fe.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/network/Inventory.h"
#include "tests/e2e/network/PcDescription.h"
#include "tests/support/postgres/PostgresServer.h"

namespace sandpiper::e2e {

// The office's PCs, in the order of the batch's rows, repeated to `count` rows.
inline std::vector<std::string> repeated_order(std::size_t count) {
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < count; ++i)
        labels.push_back(batch_order()[i % batch_order().size()]);
    return labels;
}

class SharedInventory {
  public:
    explicit SharedInventory(std::string database) : database_(std::move(database)) {}

    std::string uri() const { return testing::shared_postgres().uri(database_); }

    // Every row of a query, each column as text or Null; none (and a line on standard error)
    // when it fails.
    std::vector<Row> rows(const std::string& sql) const {
        std::vector<Row> out;
        PGconn* conn = PQconnectdb(uri().c_str());
        PGresult* result = PQexec(conn, sql.c_str());
        if (PQresultStatus(result) != PGRES_TUPLES_OK) {
            std::fprintf(stderr, "%s: %s\n", sql.c_str(), PQerrorMessage(conn));
        } else {
            for (int r = 0; r < PQntuples(result); ++r) {
                Row row;
                for (int c = 0; c < PQnfields(result); ++c) {
                    if (PQgetisnull(result, r, c)) {
                        row.push_back(std::nullopt);
                    } else {
                        row.push_back(std::string(PQgetvalue(result, r, c)));
                    }
                }
                out.push_back(std::move(row));
            }
        }
        PQclear(result);
        PQfinish(conn);
        return out;
    }

    void exec(const std::string& sql) const { testing::shared_postgres().query(database_, sql); }

    // The directory and one pending row per label, each with what an earlier cycle stored.
    void fill(const std::vector<std::string>& labels) const {
        std::string sql;
        for (const DirectoryEntry& e : office_directory()) {
            sql += "INSERT INTO \"ID_Table\" (\"ID\", \"name\", \"Position\") VALUES ('" +
                   std::string(e.id) + "', " +
                   (e.name ? "'" + std::string(e.name) + "'" : std::string("NULL")) + ", '" +
                   e.position + "');";
        }
        for (const std::string& label : labels) {
            sql +=
                "INSERT INTO \"System_Information\" (\"IP_address\", \"update_flag\", "
                "\"maker\", \"current_user\") VALUES ('" +
                pc(label).address + "', 0, 'earlier maker', 'earlier user');";
        }
        exec(sql);
    }

    std::vector<Row> hosts() const {
        return rows(
            "SELECT \"IP_address\", \"update_flag\", \"Mac_Address\", \"Host_Name\", \"maker\", "
            "\"model\", \"central_processing_unit\", \"Memory\", \"hard_disk_model\", "
            "\"operating_system\", \"current_user\", \"Update_date\" FROM "
            "\"System_Information\" ORDER BY sandpiper_rowid");
    }
    std::vector<Row> programs() const {
        return rows(
            "SELECT \"IP_Address\", \"Program_Name\", \"Version\", \"Install_Date\", "
            "\"Product_ID\", \"Update_Date\" FROM \"Application_Table\" ORDER BY sandpiper_rowid");
    }

  private:
    std::string database_;
};

}  // namespace sandpiper::e2e
