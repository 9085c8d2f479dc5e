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

// One ID_Table row; a null name is stored as Null.
struct DirectoryEntry {
    const char* id;
    const char* name;
    const char* position;
};
// The users the directory knows: A's, C's without a name, and one who uses no PC here.
const std::vector<DirectoryEntry>& office_directory();

// The PCs in the order of their System_Information rows: answering and failing ones mixed,
// the first PC again at the end.
const std::vector<std::string>& batch_order();

// The office's database: the directory and a pending System_Information row per entry of
// batch_order(), each carrying what an earlier cycle stored, so that an untouched row can
// be told.
bool fill_office_inventory(const Inventory& db, std::string& error);

// The System_Information rows in the order they were added: IP_address first, then the
// columns the batch writes.
std::vector<Row> host_rows(const Inventory& db);
// The Application_Table rows in the order they were stored.
std::vector<Row> program_rows(const Inventory& db);

// The date a run today stores, as the file keeps it.
std::string today_stored();

}  // namespace sandpiper::e2e
