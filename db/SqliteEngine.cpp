#include "db/SqliteEngine.h"

#include <map>
#include <vector>

#include "db/JetSql.h"
#include "db/JetValues.h"
#include "db/SqliteConnection.h"
#include "db/SqliteRecordset.h"

namespace sandpiper::db {
namespace {

class SqliteDatabase final : public dao::Database {
  public:
    explicit SqliteDatabase(std::shared_ptr<Connection> connection)
        : connection_(std::move(connection)) {}
    ~SqliteDatabase() override { Close(); }

    dao::DbStatus OpenRecordset(std::string_view source, int type,
                                std::unique_ptr<dao::Recordset>& out,
                                std::span<const dao::Value> params) override {
        return guarded([&]() -> dao::DbStatus {
            if (!connection_ || !connection_->is_open()) return closed_status();
            if (type != dao::dbOpenDefault && type != dao::dbOpenTable &&
                type != dao::dbOpenDynaset && type != dao::dbOpenSnapshot) {
                return {dao::DbError::BadValue, "unknown recordset type " + std::to_string(type)};
            }
            const bool read_only = type == dao::dbOpenSnapshot;
            std::string name;
            if (is_table_name(source, name)) {
                if (!params.empty()) return {dao::DbError::Syntax, "a table takes no parameters"};
                return open_table(name, read_only, out);
            }
            return open_query(source, params, read_only, out);
        });
    }

    dao::DbStatus Execute(std::string_view statement) override {
        return guarded([&]() -> dao::DbStatus {
            if (!connection_ || !connection_->is_open()) return closed_status();
            std::map<std::string, TableInfo> tables;
            Translation translation;
            if (auto status = translate_statement(statement, lookup(tables), translation);
                !status) {
                return status;
            }
            if (translation.is_select) {
                return {dao::DbError::Syntax, "a SELECT query is opened, not executed"};
            }
            if (translation.parameter_count > 0) {
                return {dao::DbError::Syntax, "an executed statement takes no parameters"};
            }
            return connection_->run(translation.sql);
        });
    }

    void Close() override {
        if (connection_) connection_->close();
        connection_.reset();
    }

  private:
    // Table descriptions for the translation, read once per statement.
    TableLookup lookup(std::map<std::string, TableInfo>& tables) {
        return [this, &tables](std::string_view table) -> const TableInfo* {
            std::string key(table);
            for (char& c : key) {
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
            }
            auto it = tables.find(key);
            if (it == tables.end()) {
                TableInfo info;
                if (!connection_->table_info(table, info).ok()) return nullptr;
                it = tables.emplace(key, std::move(info)).first;
            }
            return &it->second;
        };
    }

    dao::DbStatus open_table(const std::string& name, bool read_only,
                             std::unique_ptr<dao::Recordset>& out) {
        TableInfo table;
        if (auto status = connection_->table_info(name, table); !status) return status;
        if (table.is_view) {
            return SqliteRecordset::open_copy(connection_,
                                              "SELECT * FROM " + quote_name(table.name), {}, out);
        }
        std::vector<int> visible;
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            visible.push_back(static_cast<int>(i));
        }
        const std::string rowids = "SELECT rowid FROM " + quote_name(table.name);
        return SqliteRecordset::open_keyset(connection_, std::move(table), std::move(visible),
                                            rowids, {}, read_only, out);
    }

    dao::DbStatus open_query(std::string_view query, std::span<const dao::Value> params,
                             bool read_only, std::unique_ptr<dao::Recordset>& out) {
        std::map<std::string, TableInfo> tables;
        Translation translation;
        if (auto status = translate_statement(query, lookup(tables), translation); !status) {
            return status;
        }
        if (!translation.is_select) {
            return {dao::DbError::Syntax, "a recordset is opened on a table or a SELECT query"};
        }
        if (static_cast<std::size_t>(translation.parameter_count) != params.size()) {
            return {dao::DbError::Syntax,
                    "the query takes " + std::to_string(translation.parameter_count) +
                        " parameters, " + std::to_string(params.size()) + " given"};
        }
        // A query over one table is a set of that table's rows, which can be changed.
        if (const auto& single = translation.single_table) {
            const TableInfo* table = lookup(tables)(single->table);
            if (table && !table->is_view) {
                std::vector<int> visible;
                bool all_found = true;
                for (const std::string& column : single->columns) {
                    const int index = table->index_of(column);
                    if (index < 0) all_found = false;
                    visible.push_back(index);
                }
                if (single->columns.empty()) {
                    for (std::size_t i = 0; i < table->columns.size(); ++i) {
                        visible.push_back(static_cast<int>(i));
                    }
                }
                if (all_found) {
                    return SqliteRecordset::open_keyset(connection_, *table, std::move(visible),
                                                        single->rowid_sql, params, read_only, out);
                }
            }
        }
        return SqliteRecordset::open_copy(connection_, translation.sql, params, out);
    }

    std::shared_ptr<Connection> connection_;
};

class SqliteWorkspace final : public dao::Workspace {
  public:
    SqliteWorkspace(SqliteOptions options, int index)
        : options_(std::move(options)), index_(index) {}

    dao::DbStatus OpenDatabase(std::string_view path,
                               std::unique_ptr<dao::Database>& out) override {
        return guarded([&]() -> dao::DbStatus {
            if (index_ != 0) {
                return {dao::DbError::NotFound, "no workspace " + std::to_string(index_)};
            }
            std::shared_ptr<Connection> connection;
            if (auto status = Connection::open(std::string(path), options_, connection); !status) {
                return status;
            }
            std::erase_if(open_, [](const std::weak_ptr<Connection>& c) { return c.expired(); });
            open_.push_back(connection);
            out = std::make_unique<SqliteDatabase>(std::move(connection));
            return {};
        });
    }

    // Closes every database opened here. The default workspace stays usable afterwards, as
    // each run takes it again.
    void Close() override {
        for (auto& weak : open_) {
            if (auto connection = weak.lock()) connection->close();
        }
        open_.clear();
    }

  private:
    SqliteOptions options_;
    int index_;
    std::vector<std::weak_ptr<Connection>> open_;
};

class SqliteEngine final : public dao::DBEngine {
  public:
    explicit SqliteEngine(SqliteOptions options) : default_(options, 0), missing_(options, -1) {}

    dao::Workspace& Workspaces(int index) override { return index == 0 ? default_ : missing_; }

  private:
    SqliteWorkspace default_;
    SqliteWorkspace missing_;  // any other index: every operation fails
};

}  // namespace
}  // namespace sandpiper::db

namespace sandpiper {

std::unique_ptr<dao::DBEngine> make_sqlite_engine() {
    return make_sqlite_engine({});
}

std::unique_ptr<dao::DBEngine> make_sqlite_engine(db::SqliteOptions options) {
    return std::make_unique<db::SqliteEngine>(std::move(options));
}

}  // namespace sandpiper
