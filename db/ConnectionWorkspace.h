#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/Dao.h"
#include "db/Guarded.h"

namespace sandpiper::db {

// How one engine's connection takes part in the workspace's transaction.
template <class Connection>
struct WorkspaceTransaction {
    dao::DbStatus (Connection::*begin)();
    dao::DbStatus (Connection::*commit)();
    void (Connection::*rollback)();
    bool (Connection::*active)() const;
};

// What every engine's workspace does the same way: it keeps the connections of the
// databases opened in it, spans them with its transaction and closes them together. Only
// workspace 0 opens databases; any other index stands for a workspace that does not exist.
template <class Connection, class Database>
class ConnectionWorkspace : public dao::Workspace {
  public:
    // Spans every database open here; one that cannot begin undoes the others.
    dao::DbStatus BeginTrans() final {
        return guarded([&]() -> dao::DbStatus {
            std::vector<std::shared_ptr<Connection>> begun;
            for (auto& weak : open_) {
                auto connection = weak.lock();
                if (!connection || !connection->is_open()) continue;
                if (auto status = std::invoke(transaction_.begin, *connection); !status) {
                    for (auto& c : begun) std::invoke(transaction_.rollback, *c);
                    return status;
                }
                begun.push_back(std::move(connection));
            }
            if (begun.empty()) return {dao::DbError::Closed, "no database is open"};
            return {};
        });
    }

    // The databases commit one after the other, so a transaction over two of them is whole
    // in each.
    dao::DbStatus CommitTrans() final {
        return guarded([&]() -> dao::DbStatus {
            bool any = false;
            dao::DbStatus result;
            for (auto& weak : open_) {
                auto connection = weak.lock();
                if (!connection || !std::invoke(transaction_.active, *connection)) continue;
                any = true;
                if (auto status = std::invoke(transaction_.commit, *connection);
                    !status && result) {
                    result = status;
                }
            }
            if (!any) return {dao::DbError::Io, "no transaction is open"};
            return result;
        });
    }

    void Rollback() final {
        for (auto& weak : open_) {
            if (auto connection = weak.lock()) std::invoke(transaction_.rollback, *connection);
        }
    }

    // Closes every database opened here. The default workspace stays usable afterwards, as
    // each run takes it again.
    void Close() final {
        for (auto& weak : open_) {
            if (auto connection = weak.lock()) connection->close();
        }
        open_.clear();
    }

  protected:
    ConnectionWorkspace(int index, WorkspaceTransaction<Connection> transaction)
        : index_(index), transaction_(transaction) {}

    // A database over the connection `connect` opens, kept among those of this workspace.
    template <class Connect>
    dao::DbStatus open(Connect&& connect, std::unique_ptr<dao::Database>& out) {
        return guarded([&]() -> dao::DbStatus {
            if (index_ != 0) {
                return {dao::DbError::NotFound, "no workspace " + std::to_string(index_)};
            }
            std::shared_ptr<Connection> connection;
            if (auto status = connect(connection); !status) return status;
            std::erase_if(open_, [](const std::weak_ptr<Connection>& c) { return c.expired(); });
            open_.push_back(connection);
            out = std::make_unique<Database>(std::move(connection));
            return {};
        });
    }

  private:
    int index_;
    WorkspaceTransaction<Connection> transaction_;
    std::vector<std::weak_ptr<Connection>> open_;
};

}  // namespace sandpiper::db
