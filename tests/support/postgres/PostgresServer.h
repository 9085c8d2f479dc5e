#pragma once

#include <sys/types.h>
#include <string>

namespace sandpiper::testing {

// A private PostgreSQL server for one test program: a new cluster in a temporary folder,
// listening only on a Unix socket in that folder, with trust for local connections except
// for the role `scanner`, which must give its password. The server refuses to run as root,
// so when the tests run as root it runs as the unprivileged user "nobody".
class PostgresServer {
  public:
    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& folder() const { return folder_; }

    // A connection URI for `database`, as the bootstrap superuser unless `user` is given.
    std::string uri(const std::string& database, const std::string& user = "") const;
    // Creates an empty database; its URI.
    std::string create_database(const std::string& name);
    // Runs SQL as the superuser in `database`; the first column of the first row, or "" (and
    // a test failure) when it fails.
    std::string query(const std::string& database, const std::string& sql);

    // The role `scanner` with this password, which a connection must give.
    static constexpr const char* kScannerPassword = "scan-Pass 1";

  private:
    bool run_as_server(const char* const argv[], std::string& output);

    std::string bin_;
    std::string folder_;
    std::string error_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    pid_t owner_ = 0;
    bool started_ = false;
};

// The server shared by the tests of this program, started on first use.
PostgresServer& shared_postgres();

}  // namespace sandpiper::testing
