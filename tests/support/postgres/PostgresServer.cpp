#include "tests/support/postgres/PostgresServer.h"

#include <fcntl.h>
#include <glob.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace sandpiper::testing {
namespace {

constexpr const char* kSuperuser = "sandpiper";

// The newest server of Debian's postgresql packages.
std::string server_bin() {
    glob_t found{};
    std::string bin;
    if (::glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &found) == 0) {
        std::vector<std::string> all(found.gl_pathv, found.gl_pathv + found.gl_pathc);
        std::sort(all.begin(), all.end(), [](const std::string& a, const std::string& b) {
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        });
        bin = std::filesystem::path(all.back()).parent_path();
    }
    ::globfree(&found);
    return bin;
}

std::string percent_encoded(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace

PostgresServer::PostgresServer() : owner_(::getpid()) {
    bin_ = server_bin();
    if (bin_.empty()) {
        error_ = "no PostgreSQL server installed (Debian package postgresql)";
        return;
    }
    char name[] = "/tmp/sandpiper-pg.XXXXXX";
    if (!::mkdtemp(name)) {
        error_ = "cannot make a temporary folder";
        return;
    }
    folder_ = name;
    uid_ = ::geteuid();
    gid_ = ::getegid();
    if (uid_ == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody) {
            error_ = "no unprivileged user 'nobody' to run the server as";
            return;
        }
        uid_ = nobody->pw_uid;
        gid_ = nobody->pw_gid;
        if (::chown(folder_.c_str(), uid_, gid_) != 0) {
            error_ = "cannot give the temporary folder to nobody";
            return;
        }
    }
    const std::string data = folder_ + "/data";
    const std::string initdb = bin_ + "/initdb";
    std::string output;
    const char* init_argv[] = {initdb.c_str(), "-D",        data.c_str(), "-U",
                               kSuperuser,     "-E",        "UTF8",       "--locale=C.UTF-8",
                               "--auth=trust", "--no-sync", nullptr};
    if (!run_as_server(init_argv, output)) {
        error_ = "initdb failed: " + output;
        return;
    }
    // The role `scanner` must give its password; everyone else is trusted on the socket.
    {
        std::ofstream hba(data + "/pg_hba.conf", std::ios::trunc);
        hba << "local all scanner scram-sha-256\nlocal all all trust\n";
    }
    const std::string pg_ctl = bin_ + "/pg_ctl";
    const std::string options = "-k " + folder_ + " -c listen_addresses= -F -c max_connections=200";
    const std::string log = folder_ + "/server.log";
    const char* start_argv[] = {pg_ctl.c_str(), "-D", data.c_str(), "-o", options.c_str(), "-l",
                                log.c_str(),    "-w", "-t",         "60", "start",         nullptr};
    if (!run_as_server(start_argv, output)) {
        std::ifstream in(log);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        error_ = "the server did not start: " + output + text;
        return;
    }
    started_ = true;
    query("postgres", std::string("CREATE ROLE scanner LOGIN PASSWORD '") + kScannerPassword + "'");
}

PostgresServer::~PostgresServer() {
    // A forked child that exits normally must not stop its parent's server.
    if (::getpid() != owner_) return;
    if (started_) {
        const std::string pg_ctl = bin_ + "/pg_ctl";
        const std::string data = folder_ + "/data";
        const char* stop_argv[] = {pg_ctl.c_str(), "-D", data.c_str(), "-m",
                                   "immediate",    "-w", "stop",       nullptr};
        std::string output;
        run_as_server(stop_argv, output);
    }
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

bool PostgresServer::run_as_server(const char* const argv[], std::string& output) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::dup2(pipe_fds[1], STDERR_FILENO);
        // The server outlives this call: it must not keep the test's other files open (a
        // lock a test runner holds, for one), or they stay held while it runs.
        ::close_range(3, ~0U, 0);
        if (::getuid() == 0 && (::setgid(gid_) != 0 || ::setuid(uid_) != 0)) ::_exit(126);
        // The server reads its files relative to here; anywhere else it would fail later
        // and less clearly.
        if (::chdir(folder_.c_str()) != 0) ::_exit(126);
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    char buffer[4096];
    ssize_t n;
    output.clear();
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, n);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string PostgresServer::uri(const std::string& database, const std::string& user) const {
    // The database name last, so that a test can spoil it by appending to the URI.
    return "postgresql://?host=" + percent_encoded(folder_) +
           "&user=" + (user.empty() ? std::string(kSuperuser) : user) +
           "&dbname=" + percent_encoded(database);
}

std::string PostgresServer::create_database(const std::string& name) {
    query("postgres", "CREATE DATABASE \"" + name + "\"");
    return uri(name);
}

std::string PostgresServer::query(const std::string& database, const std::string& sql) {
    std::string value;
    PGconn* conn = PQconnectdb(uri(database).c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
        ADD_FAILURE() << "cannot connect to the test server: " << PQerrorMessage(conn);
        PQfinish(conn);
        return value;
    }
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
    PGresult* result = PQexec(conn, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        ADD_FAILURE() << sql << ": " << PQerrorMessage(conn);
    } else if (PQntuples(result) > 0 && PQnfields(result) > 0) {
        value = PQgetvalue(result, 0, 0);
    }
    PQclear(result);
    PQfinish(conn);
    return value;
}

PostgresServer& shared_postgres() {
    static PostgresServer server;
    return server;
}

}  // namespace sandpiper::testing
