#pragma once

#include <span>
#include <string>
#include <string_view>

namespace sandpiper::db {

// Creates the inventory's tables in the PostgreSQL database `uri` names, from their
// definitions in the engine's statement language, all in one transaction. A database that
// already holds any of `tables` is refused and left as it is. On failure `error` says why
// (never with the URI's password).
bool create_postgres_inventory(const std::string& uri, std::span<const std::string_view> tables,
                               std::span<const std::string_view> definitions, std::string& error);

}  // namespace sandpiper::db
