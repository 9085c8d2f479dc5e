/*
 * Provides the PostgreSQL engine, and the inventory engine that picks SQLite or PostgreSQL by the
 * form of the path. The choosing workspace holds no database itself: it hands each opening to
 * workspace 0 of one engine, and spreads a transaction over both. It remembers which of them
 * began, and a commit goes only to those.
 */
#include "db/PgEngine.h"

#include "db/ConnectionWorkspace.h"
#include "db/PgConnection.h"
#include "db/PgDatabase.h"
#include "db/SqliteEngine.h"

namespace sandpiper::db {
namespace {

class PgWorkspace final : public ConnectionWorkspace<PgConnection, PgDatabase> {
  public:
    // The member pointers tell the shared base how to begin, commit, roll back and test a
    // transaction on this kind of connection.
    explicit PgWorkspace(int index)
        : ConnectionWorkspace(index, {&PgConnection::begin, &PgConnection::commit,
                                      &PgConnection::rollback, &PgConnection::in_transaction}) {}

    dao::DbStatus OpenDatabase(std::string_view uri, std::unique_ptr<dao::Database>& out) override {
        return open(
            [&](std::shared_ptr<PgConnection>& connection) {
                return PgConnection::open(std::string(uri), connection);
            },
            out);
    }
};

class PgEngine final : public dao::DBEngine {
  public:
    dao::Workspace& Workspaces(int index) override { return index == 0 ? default_ : missing_; }
    // Each with sessions of its own.
    dao::DbStatus CreateWorkspace(std::string_view /*uri*/,
                                  std::unique_ptr<dao::Workspace>& out) override {
        // Index 0 makes it a working workspace; -1 is kept for the one that stands for a missing
        // index.
        out = std::make_unique<PgWorkspace>(0);
        return {};
    }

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
        // Both are tried, whatever the first answers, and one success is enough for the
        // transaction to count as begun.
        const auto in_sqlite = sqlite_.BeginTrans();
        const auto in_postgres = postgres_.BeginTrans();
        begun_sqlite_ = in_sqlite.ok();
        begun_postgres_ = in_postgres.ok();
        if (begun_sqlite_ || begun_postgres_) return {};
        // Neither began. Closed from PostgreSQL says little, so SQLite's answer is given then:
        // Closed and Busy give Busy. Any other PostgreSQL error is returned itself.
        return in_postgres.error == dao::DbError::Closed ? in_sqlite : in_postgres;
    }
    dao::DbStatus CommitTrans() override {
        if (!begun_sqlite_ && !begun_postgres_) return {dao::DbError::Io, "no transaction is open"};
        dao::DbStatus result;
        if (begun_postgres_) result = postgres_.CommitTrans();
        if (begun_sqlite_) {
            // The first error is the one reported: SQLite's replaces the result only while that is
            // still good.
            if (auto status = sqlite_.CommitTrans(); !status && result) result = status;
        }
        // Cleared after a failed commit too, so a second CommitTrans reports that no transaction
        // is open.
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
    // Not owned: both workspaces belong to their engines, which must outlive this object.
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
    dao::DbStatus CreateWorkspace(std::string_view path,
                                  std::unique_ptr<dao::Workspace>& out) override {
        return is_postgres_uri(path) ? postgres_.CreateWorkspace(path, out)
                                     : sqlite_->CreateWorkspace(path, out);
    }

  private:
    std::unique_ptr<dao::DBEngine> sqlite_ = make_sqlite_engine();
    PgEngine postgres_;
    // Must stay below the two engines. Members are built in the order declared and destroyed in
    // reverse, so the workspaces referred to here exist before it and go after it.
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
