#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/Dao.h"
#include "db/JetSql.h"

namespace sandpiper::db {

// What every engine's database does the same way: a source opened as a table or as a query,
// the statements checked before anything runs, table descriptions read once per statement,
// and the connection closed with the database. `Table` is what the engine reads of a table.
template <class Connection, class Table>
class JetDatabase : public dao::Database {
  public:
    ~JetDatabase() override { Close(); }

    dao::DbStatus OpenRecordset(std::string_view source, int type,
                                std::unique_ptr<dao::Recordset>& out,
                                std::span<const dao::Value> params) final;
    dao::DbStatus Execute(std::string_view statement) final;
    void Close() final;

  protected:
    JetDatabase(std::shared_ptr<Connection> connection, Dialect dialect)
        : connection_(std::move(connection)), dialect_(dialect) {}

    virtual dao::DbStatus open_table(const std::string& name, bool read_only,
                                     std::unique_ptr<dao::Recordset>& out) = 0;
    virtual dao::DbStatus open_query(std::string_view query, std::span<const dao::Value> params,
                                     bool read_only, std::unique_ptr<dao::Recordset>& out) = 0;
    // Runs an action statement once translated.
    virtual dao::DbStatus run_action(const std::string& sql) = 0;

    bool connected() const { return connection_ && connection_->is_open(); }
    // Table descriptions for the translation, kept in `tables` by their lower-case names.
    TableLookup lookup(std::map<std::string, Table>& tables);
    // `query` in the engine's dialect: a SELECT that takes `given` parameters.
    dao::DbStatus translate_query(std::string_view query, std::map<std::string, Table>& tables,
                                  std::size_t given, Translation& out);

    static std::vector<int> all_columns(const TableInfo& table);
    // The columns a set over one table shows: those `named`, in order, or all of them when
    // none is named; nullopt when one of them is not in the table.
    static std::optional<std::vector<int>> shown_columns(const TableInfo& table,
                                                         const std::vector<std::string>& named);

    std::shared_ptr<Connection> connection_;

  private:
    Dialect dialect_;
};

}  // namespace sandpiper::db
