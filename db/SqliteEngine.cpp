#include "db/SqliteEngine.h"

#include <vector>

#include "db/Guarded.h"
#include "db/SqliteConnection.h"
#include "db/SqliteDatabase.h"

namespace sandpiper::db {
namespace {

class SqliteWorkspace final : public dao::Workspace {
  public:
    SqliteWorkspace(SqliteOptions options, int index)
        : options_(std::move(options)), index_(index) {}

    dao::DbStatus OpenDatabase(std::string_view path,
                               std::unique_ptr<dao::Database>& out) override {
        return open(path, false, out);
    }

    dao::DbStatus OpenDatabaseReadOnly(std::string_view path,
                                       std::unique_ptr<dao::Database>& out) override {
        return open(path, true, out);
    }

    // Spans every database open here; a database that cannot begin undoes the others.
    dao::DbStatus BeginTrans() override {
        return guarded([&]() -> dao::DbStatus {
            std::vector<std::shared_ptr<Connection>> begun;
            for (auto& weak : open_) {
                auto connection = weak.lock();
                if (!connection || !connection->is_open()) continue;
                if (auto status = connection->begin_outer(); !status) {
                    for (auto& c : begun) c->rollback_outer();
                    return status;
                }
                begun.push_back(std::move(connection));
            }
            if (begun.empty()) return {dao::DbError::Closed, "no database is open"};
            return {};
        });
    }

    dao::DbStatus CommitTrans() override {
        return guarded([&]() -> dao::DbStatus {
            bool any = false;
            dao::DbStatus result;
            for (auto& weak : open_) {
                auto connection = weak.lock();
                if (!connection || !connection->in_outer()) continue;
                any = true;
                if (auto status = connection->commit_outer(); !status && result) result = status;
            }
            if (!any) return {dao::DbError::Io, "no transaction is open"};
            return result;
        });
    }

    void Rollback() override {
        for (auto& weak : open_) {
            if (auto connection = weak.lock()) connection->rollback_outer();
        }
    }

  private:
    dao::DbStatus open(std::string_view path, bool read_only, std::unique_ptr<dao::Database>& out) {
        return guarded([&]() -> dao::DbStatus {
            if (index_ != 0) {
                return {dao::DbError::NotFound, "no workspace " + std::to_string(index_)};
            }
            std::shared_ptr<Connection> connection;
            if (auto status = Connection::open(std::string(path), options_, connection, read_only);
                !status) {
                return status;
            }
            std::erase_if(open_, [](const std::weak_ptr<Connection>& c) { return c.expired(); });
            open_.push_back(connection);
            out = std::make_unique<SqliteDatabase>(std::move(connection));
            return {};
        });
    }

  public:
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
    explicit SqliteEngine(const SqliteOptions& options)
        : default_(options, 0), missing_(options, -1) {}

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

std::unique_ptr<dao::DBEngine> make_sqlite_engine(const db::SqliteOptions& options) {
    return std::make_unique<db::SqliteEngine>(options);
}

}  // namespace sandpiper
