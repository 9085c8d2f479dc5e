#include "db/SqliteEngine.h"

#include "db/ConnectionWorkspace.h"
#include "db/SqliteConnection.h"
#include "db/SqliteDatabase.h"

namespace sandpiper::db {
namespace {

class SqliteWorkspace final : public ConnectionWorkspace<Connection, SqliteDatabase> {
  public:
    SqliteWorkspace(SqliteOptions options, int index)
        : ConnectionWorkspace(index, {&Connection::begin_outer, &Connection::commit_outer,
                                      &Connection::rollback_outer, &Connection::in_outer}),
          options_(std::move(options)) {}

    dao::DbStatus OpenDatabase(std::string_view path,
                               std::unique_ptr<dao::Database>& out) override {
        return open_file(path, false, out);
    }

    dao::DbStatus OpenDatabaseReadOnly(std::string_view path,
                                       std::unique_ptr<dao::Database>& out) override {
        return open_file(path, true, out);
    }

  private:
    dao::DbStatus open_file(std::string_view path, bool read_only,
                            std::unique_ptr<dao::Database>& out) {
        return open(
            [&](std::shared_ptr<Connection>& connection) {
                return Connection::open(std::string(path), options_, connection, read_only);
            },
            out);
    }

    SqliteOptions options_;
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
