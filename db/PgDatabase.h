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
    void Close() override;

    dao::DbStatus BeginTrans();
    dao::DbStatus CommitTrans();
    void Rollback();
    // Inside a transaction: waits for every session that is changing `table` to end its
    // transaction, and keeps any other from changing it or claiming its rows until this one
    // ends. Reading goes on meanwhile.
    dao::DbStatus LockTable(std::string_view table);

  private:
    TableLookup lookup(std::map<std::string, PgTable>& tables);
    dao::DbStatus open_table(const std::string& name, bool read_only,
                             std::unique_ptr<dao::Recordset>& out);
    dao::DbStatus open_query(std::string_view query, std::span<const dao::Value> params,
                             bool read_only, std::unique_ptr<dao::Recordset>& out);

    std::shared_ptr<PgConnection> connection_;
};

}  // namespace sandpiper::db
