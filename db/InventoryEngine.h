#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "db/Dao.h"

namespace sandpiper {

// The one place that knows which engine a database setting names: the programs open the
// inventory through this, and never include an engine's own headers.

// PostgreSQL for a connection URI or a key=value connection string, SQLite for a file path.
std::unique_ptr<dao::DBEngine> make_inventory_engine();

namespace db {

// True when `path` is a PostgreSQL connection URI or a libpq connection string of
// key=value pairs, rather than a database file.
bool is_postgres_uri(std::string_view path);

// The database setting as it may be shown: every password in it replaced by "***", whether
// a URI's (its user part, or a query key that decodes to "password") or a connection
// string's; any other text, a file's path, as it is.
std::string shown_uri(const std::string& uri);

}  // namespace db
}  // namespace sandpiper
