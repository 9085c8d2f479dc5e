/*
 * Creates the inventory tables over a connection of its own, after checking that none of them
 * exists, by translating each definition to PostgreSQL's SQL and running it.
 */
#include "db/PgInventory.h"

#include <map>
#include <memory>

#include "db/JetSql.h"
#include "db/PgConnection.h"

namespace sandpiper::db {

bool create_postgres_inventory(const std::string& uri, std::span<const std::string_view> tables,
                               std::span<const std::string_view> definitions, std::string& error) {
    std::shared_ptr<PgConnection> connection;
    if (auto status = PgConnection::open(uri, connection); !status) {
        error = status.detail;
        return false;
    }
    for (std::string_view table : tables) {
        PgTable existing;
        const auto found = connection->table_info(table, existing);
        if (found) {
            error = shown_uri(uri) + " already holds the table " + existing.info.name +
                    "; the database was left as it is";
            return false;
        }
        // NotFound is the answer hoped for. After any other error it is unknown whether the table
        // exists, so nothing is created.
        if (found.error != dao::DbError::NotFound) {
            error = "cannot read the tables of " + shown_uri(uri) + ": " + found.detail;
            return false;
        }
    }
    auto status = connection->begin();
    // The first failure stays in `status`: it ends the loop, skips the commit and leads to the
    // rollback, which also removes tables already created, since PostgreSQL's CREATE TABLE is
    // transactional.
    for (std::string_view definition : definitions) {
        if (!status) break;
        Translation translation;
        status = translate_statement(definition, nullptr, translation, Dialect::Postgres);
        if (status) status = connection->run(translation.sql);
    }
    if (status) status = connection->commit();
    if (!status) {
        connection->rollback();
        error = "cannot create the tables in " + shown_uri(uri) + ": " + status.detail;
    }
    connection->close();
    return status.ok();
}

}  // namespace sandpiper::db
