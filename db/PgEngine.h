#pragma once

#include <memory>

#include "db/Dao.h"
#include "db/InventoryEngine.h"

namespace sandpiper {

// The DAO-shaped engine over PostgreSQL databases, opened by libpq connection URIs
// ("postgresql://host/inventory?user=scanner"), for an inventory that several scanners
// share.
std::unique_ptr<dao::DBEngine> make_postgres_engine();

}  // namespace sandpiper
