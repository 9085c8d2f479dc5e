#pragma once

#include <memory>

#include "db/Dao.h"

namespace sandpiper {

// The DAO-shaped engine over PostgreSQL databases, opened by libpq connection URIs
// ("postgresql://host/inventory?user=scanner"), for an inventory that several scanners
// share.
std::unique_ptr<dao::DBEngine> make_postgres_engine();

// The engine the programs use: PostgreSQL for a connection URI, SQLite for a file path.
std::unique_ptr<dao::DBEngine> make_inventory_engine();

}  // namespace sandpiper
