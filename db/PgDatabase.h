#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "db/Dao.h"
#include "db/JetDatabase.h"
#include "db/PgConnection.h"

namespace sandpiper::db {

// One PostgreSQL database: tables and queries opened as recordsets, action statements run,
// and the transactions that keep a stored host whole and its row claimed while it is
// surveyed.
class PgDatabase final : public JetDatabase<PgConnection, PgTable> {
  public:
    explicit PgDatabase(std::shared_ptr<PgConnection> connection)
        : JetDatabase(std::move(connection), Dialect::Postgres) {}

    dao::DbStatus OpenRow(std::string_view table, std::string_view bookmark,
                          std::unique_ptr<dao::Recordset>& out) override;

    // Several scanners share the database; a row is claimed with its row lock.
    bool ClaimsRows() override { return true; }
    // Reading goes on while the table is locked.
    dao::DbStatus LockTable(std::string_view table) override;

    // The session's transaction; the workspace's spans those of its databases.
    dao::DbStatus BeginTrans();
    dao::DbStatus CommitTrans();
    void Rollback();

  private:
    dao::DbStatus open_table(const std::string& name, bool read_only,
                             std::unique_ptr<dao::Recordset>& out) override;
    dao::DbStatus open_query(std::string_view query, std::span<const dao::Value> params,
                             bool read_only, std::unique_ptr<dao::Recordset>& out) override;
    // An action statement inside a transaction fails alone, as the flag reset's must.
    dao::DbStatus run_action(const std::string& sql) override {
        return connection_->run_alone(sql);
    }
};

}  // namespace sandpiper::db
