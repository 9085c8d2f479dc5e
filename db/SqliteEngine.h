#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "db/Dao.h"

namespace sandpiper::db {

struct SqliteOptions {
    // How long an operation waits for a database that another process holds before it fails
    // with Busy.
    int busy_timeout_ms = 3000;
    // Fault injection for tests: called with the SQL text before each statement is run;
    // returning true makes that statement fail as an I/O error without running it.
    std::function<bool(std::string_view sql)> fail_statement;
    // The SQLite VFS to open files with; empty for the default one. Tests name one that
    // fails chosen writes.
    std::string vfs;
};

}  // namespace sandpiper::db

namespace sandpiper {

// The DAO-shaped engine over SQLite 3 files.
std::unique_ptr<dao::DBEngine> make_sqlite_engine();
std::unique_ptr<dao::DBEngine> make_sqlite_engine(const db::SqliteOptions& options);

namespace dao {
using sandpiper::make_sqlite_engine;
}
namespace db {
using sandpiper::make_sqlite_engine;
}

}  // namespace sandpiper
