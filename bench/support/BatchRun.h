#pragma once

// `sandpiper-cli batch` over a fresh SQLite inventory whose rows are the given addresses,
// measured from outside as bench::run_child measures a program.
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/ChildRun.h"

namespace sandpiper::bench {

class BatchRunner {
  public:
    // The batch logs on with `user` and `password`, written to a credentials file in `folder`.
    BatchRunner(std::string folder, const std::string& user, const std::string& password)
        : folder_(std::move(folder)) {
        credentials_ = folder_ + "/credentials";
        std::ofstream(credentials_) << "username = " << user << "\npassword = " << password << "\n";
        ::chmod(credentials_.c_str(), 0600);
    }

    // A batch of `cli` at `jobs` over a fresh database holding `rows`.
    Ran batch(const std::string& cli, const std::vector<std::string>& rows, int jobs,
              bool sample_threads = false) {
        const std::string db = folder_ + "/bench.db";
        std::filesystem::remove(db);
        std::filesystem::remove(db + "-wal");
        std::filesystem::remove(db + "-shm");
        const auto env = environment(db);
        if (run_child({cli, "init-db"}, env, {}, folder_ + "/init.err").status != 0) return {};
        sqlite3* handle = nullptr;
        if (sqlite3_open(db.c_str(), &handle) != SQLITE_OK) return {};
        std::string sql = "BEGIN;";
        for (const std::string& a : rows)
            sql +=
                "INSERT INTO System_Information (IP_address, update_flag) VALUES ('" + a + "', 0);";
        sql += "COMMIT;";
        const bool filled =
            sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(handle);
        if (!filled) return {};
        return run_child({cli, "batch", "--jobs", std::to_string(jobs)}, env, {},
                         folder_ + "/batch.err", sample_threads);
    }

    const std::string& folder() const { return folder_; }

  private:
    std::vector<std::pair<std::string, std::string>> environment(const std::string& db) const {
        return {{"SANDPIPER_DATABASE", db}, {"SANDPIPER_CREDENTIALS", credentials_}};
    }

    std::string folder_, credentials_;
};

}  // namespace sandpiper::bench
