#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sandpiper::e2e {

using Cell = std::optional<std::string>;  // nullopt: Null
using Row = std::vector<Cell>;

// An inventory database file made by `sandpiper-cli init-db`, read and filled here with
// plain SQL, as an operator's own tools would.
class Inventory {
  public:
    // Creates the file at `path` through the command line; `error` says why not.
    static bool create(const std::string& path, const std::string& credentials, std::string& error);

    explicit Inventory(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }
    // Runs statements; false with `error` set when one fails.
    bool exec(const std::string& sql, std::string& error) const;
    // Every row of a query, each column as text or Null.
    std::vector<Row> rows(const std::string& sql) const;
    // "ok" when the file passes SQLite's own integrity check.
    std::string integrity() const;

  private:
    std::string path_;
};

// The office's database: ID_Table users for some of the logged-on users and a pending
// System_Information row for every address, the first PC's twice.
bool fill_office_inventory(const Inventory& db, std::string& error);

// The System_Information rows in the order they were added: IP_address first, then the
// columns the batch writes.
std::vector<Row> host_rows(const Inventory& db);
// The Application_Table rows in the order they were stored.
std::vector<Row> program_rows(const Inventory& db);

// The date a run today stores, as the file keeps it.
std::string today_stored();

}  // namespace sandpiper::e2e
