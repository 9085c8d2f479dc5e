#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "db/ColumnInfo.h"
#include "db/Dao.h"
#include "db/JetDatabase.h"
#include "db/SqliteConnection.h"

namespace sandpiper::db {

// One open database file: tables and queries opened as recordsets, action statements run.
class SqliteDatabase final : public JetDatabase<Connection, TableInfo> {
  public:
    explicit SqliteDatabase(std::shared_ptr<Connection> connection)
        : JetDatabase(std::move(connection), Dialect::Sqlite) {}

    dao::DbStatus OpenRow(std::string_view table, std::string_view bookmark,
                          std::unique_ptr<dao::Recordset>& out) override;

    bool Updatable() override { return connection_ && !connection_->read_only(); }

  private:
    dao::DbStatus open_table(const std::string& name, bool read_only,
                             std::unique_ptr<dao::Recordset>& out) override;
    dao::DbStatus open_query(std::string_view query, std::span<const dao::Value> params,
                             bool read_only, std::unique_ptr<dao::Recordset>& out) override;
    dao::DbStatus run_action(const std::string& sql) override { return connection_->run(sql); }
};

}  // namespace sandpiper::db
