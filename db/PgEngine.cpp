#include "db/PgEngine.h"

#include <vector>

#include "db/PgConnection.h"
#include "db/PgDatabase.h"
#include "db/SqliteConnection.h"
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

    void Close() override {
        sqlite_.Close();
        postgres_.Close();
    }

  private:
    dao::Workspace& sqlite_;
    dao::Workspace& postgres_;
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
