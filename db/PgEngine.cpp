#include "db/PgEngine.h"

#include <vector>

#include "db/Guarded.h"
#include "db/PgConnection.h"
#include "db/PgDatabase.h"
#include "db/SqliteEngine.h"

namespace sandpiper::db {
namespace {

class PgWorkspace final : public dao::Workspace {
  public:
    explicit PgWorkspace(int index) : index_(index) {}

    dao::DbStatus OpenDatabase(std::string_view uri, std::unique_ptr<dao::Database>& out) override {
        return guarded([&]() -> dao::DbStatus {
            if (index_ != 0) {
                return {dao::DbError::NotFound, "no workspace " + std::to_string(index_)};
            }
            std::shared_ptr<PgConnection> connection;
            if (auto status = PgConnection::open(std::string(uri), connection); !status) {
                return status;
            }
            std::erase_if(open_, [](const std::weak_ptr<PgConnection>& c) { return c.expired(); });
            open_.push_back(connection);
            out = std::make_unique<PgDatabase>(std::move(connection));
            return {};
        });
    }

    // Spans every database open here; one that cannot begin undoes the others. The sessions
    // commit one after the other, so a transaction over two databases is whole in each.
    dao::DbStatus BeginTrans() override {
        return guarded([&]() -> dao::DbStatus {
            std::vector<std::shared_ptr<PgConnection>> begun;
            for (auto& weak : open_) {
                auto connection = weak.lock();
                if (!connection || !connection->is_open()) continue;
                if (auto status = connection->begin(); !status) {
                    for (auto& c : begun) c->rollback();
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
                if (!connection || !connection->in_transaction()) continue;
                any = true;
                if (auto status = connection->commit(); !status && result) result = status;
            }
            if (!any) return {dao::DbError::Io, "no transaction is open"};
            return result;
        });
    }

    void Rollback() override {
        for (auto& weak : open_) {
            if (auto connection = weak.lock()) connection->rollback();
        }
    }

    // Closes every database opened here; the default workspace stays usable afterwards.
    void Close() override {
        for (auto& weak : open_) {
            if (auto connection = weak.lock()) connection->close();
        }
        open_.clear();
    }

  private:
    int index_;
    std::vector<std::weak_ptr<PgConnection>> open_;
};

class PgEngine final : public dao::DBEngine {
  public:
    dao::Workspace& Workspaces(int index) override { return index == 0 ? default_ : missing_; }

  private:
    PgWorkspace default_{0};
    PgWorkspace missing_{-1};  // any other index: every operation fails
};

// Workspace 0 of the inventory engine: each database opened in the engine its name asks for.
class ChoosingWorkspace final : public dao::Workspace {
  public:
    ChoosingWorkspace(dao::Workspace& sqlite, dao::Workspace& postgres)
        : sqlite_(sqlite), postgres_(postgres) {}

    dao::DbStatus OpenDatabase(std::string_view path,
                               std::unique_ptr<dao::Database>& out) override {
        return is_postgres_uri(path) ? postgres_.OpenDatabase(path, out)
                                     : sqlite_.OpenDatabase(path, out);
    }

    dao::DbStatus OpenDatabaseReadOnly(std::string_view path,
                                       std::unique_ptr<dao::Database>& out) override {
        return is_postgres_uri(path) ? postgres_.OpenDatabaseReadOnly(path, out)
                                     : sqlite_.OpenDatabaseReadOnly(path, out);
    }

    // A transaction in whichever engines have a database open.
    dao::DbStatus BeginTrans() override {
        const auto in_sqlite = sqlite_.BeginTrans();
        const auto in_postgres = postgres_.BeginTrans();
        begun_sqlite_ = in_sqlite.ok();
        begun_postgres_ = in_postgres.ok();
        if (begun_sqlite_ || begun_postgres_) return {};
        return in_postgres.error == dao::DbError::Closed ? in_sqlite : in_postgres;
    }
    dao::DbStatus CommitTrans() override {
        if (!begun_sqlite_ && !begun_postgres_) return {dao::DbError::Io, "no transaction is open"};
        dao::DbStatus result;
        if (begun_postgres_) result = postgres_.CommitTrans();
        if (begun_sqlite_) {
            if (auto status = sqlite_.CommitTrans(); !status && result) result = status;
        }
        begun_sqlite_ = begun_postgres_ = false;
        return result;
    }
    void Rollback() override {
        sqlite_.Rollback();
        postgres_.Rollback();
        begun_sqlite_ = begun_postgres_ = false;
    }

    void Close() override {
        sqlite_.Close();
        postgres_.Close();
    }

  private:
    dao::Workspace& sqlite_;
    dao::Workspace& postgres_;
    bool begun_sqlite_ = false;
    bool begun_postgres_ = false;
};

class InventoryEngine final : public dao::DBEngine {
  public:
    dao::Workspace& Workspaces(int index) override {
        return index == 0 ? chosen_ : sqlite_->Workspaces(index);
    }

  private:
    std::unique_ptr<dao::DBEngine> sqlite_ = make_sqlite_engine();
    PgEngine postgres_;
    ChoosingWorkspace chosen_{sqlite_->Workspaces(0), postgres_.Workspaces(0)};
};

}  // namespace
}  // namespace sandpiper::db

namespace sandpiper {

std::unique_ptr<dao::DBEngine> make_postgres_engine() {
    return std::make_unique<db::PgEngine>();
}

std::unique_ptr<dao::DBEngine> make_inventory_engine() {
    return std::make_unique<db::InventoryEngine>();
}

}  // namespace sandpiper
