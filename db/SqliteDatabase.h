#pragma once

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "db/Dao.h"
#include "db/JetSql.h"
#include "db/SqliteConnection.h"

namespace sandpiper::db {

// One open database file: tables and queries opened as recordsets, action statements run.
class SqliteDatabase final : public dao::Database {
  public:
    explicit SqliteDatabase(std::shared_ptr<Connection> connection)
        : connection_(std::move(connection)) {}
    ~SqliteDatabase() override { Close(); }

    dao::DbStatus OpenRecordset(std::string_view source, int type,
                                std::unique_ptr<dao::Recordset>& out,
                                std::span<const dao::Value> params) override;
    dao::DbStatus Execute(std::string_view statement) override;
    bool Updatable() override { return connection_ && !connection_->read_only(); }
    void Close() override;

  private:
    TableLookup lookup(std::map<std::string, TableInfo>& tables);
    dao::DbStatus open_table(const std::string& name, bool read_only,
                             std::unique_ptr<dao::Recordset>& out);
    dao::DbStatus open_query(std::string_view query, std::span<const dao::Value> params,
                             bool read_only, std::unique_ptr<dao::Recordset>& out);

    std::shared_ptr<Connection> connection_;
};

}  // namespace sandpiper::db
