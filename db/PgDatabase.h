#pragma once

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "db/Dao.h"
#include "db/JetSql.h"
#include "db/PgConnection.h"

namespace sandpiper::db {

// One PostgreSQL database: tables and queries opened as recordsets, action statements run,
// and the transactions that keep a stored host whole and its row claimed while it is
// surveyed.
class PgDatabase final : public dao::Database {
  public:
    explicit PgDatabase(std::shared_ptr<PgConnection> connection)
        : connection_(std::move(connection)) {}
    ~PgDatabase() override { Close(); }

    dao::DbStatus OpenRecordset(std::string_view source, int type,
                                std::unique_ptr<dao::Recordset>& out,
                                std::span<const dao::Value> params) override;
    dao::DbStatus Execute(std::string_view statement) override;
    // Several scanners share the database; a row is claimed with its row lock.
    bool ClaimsRows() override { return true; }
    // Reading goes on while the table is locked.
    dao::DbStatus LockTable(std::string_view table) override;
    void Close() override;

    // The session's transaction; the workspace's spans those of its databases.
    dao::DbStatus BeginTrans();
    dao::DbStatus CommitTrans();
    void Rollback();
    bool in_transaction() const { return connection_ && connection_->in_transaction(); }

  private:
    TableLookup lookup(std::map<std::string, PgTable>& tables);
    dao::DbStatus open_table(const std::string& name, bool read_only,
                             std::unique_ptr<dao::Recordset>& out);
    dao::DbStatus open_query(std::string_view query, std::span<const dao::Value> params,
                             bool read_only, std::unique_ptr<dao::Recordset>& out);

    std::shared_ptr<PgConnection> connection_;
};

}  // namespace sandpiper::db
