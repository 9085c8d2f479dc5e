// `sandpiper-cli hosts` against a real SQLite file and the tests' own PostgreSQL server, with
// the same words for both.

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/cli/CliProcess.h"
#include "tests/cli/InventoryFixture.h"
#include "tests/support/postgres/PostgresServer.h"

namespace sandpiper::testing {
namespace {

using Rows = std::vector<std::vector<std::string>>;  // Null reads as "NULL"

enum class Engine { Sqlite, Postgres };

class HostsCommandTest : public CliFolderTest, public ::testing::WithParamInterface<Engine> {
  protected:
    void SetUp() override {
        CliFolderTest::SetUp();
        if (GetParam() == Engine::Postgres) {
            ASSERT_TRUE(shared_postgres().ok()) << shared_postgres().error();
            const std::string name =
                std::string("hosts_") +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
            std::string database;
            for (const char c : name)
                database += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
            shared_postgres().query("postgres", "DROP DATABASE IF EXISTS \"" + database + "\"");
            env_["SANDPIPER_DATABASE"] = shared_postgres().create_database(database);
            database_ = database;
        }
        const CliResult made = run_cli({"init-db"}, env_);
        ASSERT_EQ(made.status, 0) << made.err;
    }

    CliResult cli(const std::vector<std::string>& args) { return run_cli(args, env_); }

    // Runs SQL written for both engines (names quoted) on the inventory.
    void exec(const std::string& sql) {
        if (GetParam() == Engine::Postgres) {
            shared_postgres().query(database_, sql);
            return;
        }
        add_fixture_sql(env_, sql.c_str());
    }

    Rows rows(const std::string& sql) {
        Rows out;
        if (GetParam() == Engine::Postgres) {
            PGconn* conn = PQconnectdb(env_["SANDPIPER_DATABASE"].c_str());
            PGresult* result = PQexec(conn, sql.c_str());
            EXPECT_EQ(PQresultStatus(result), PGRES_TUPLES_OK) << sql << PQerrorMessage(conn);
            for (int r = 0; r < PQntuples(result); ++r) {
                out.emplace_back();
                for (int c = 0; c < PQnfields(result); ++c)
                    out.back().push_back(PQgetisnull(result, r, c) ? "NULL"
                                                                   : PQgetvalue(result, r, c));
            }
            PQclear(result);
            PQfinish(conn);
            return out;
        }
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(env_["SANDPIPER_DATABASE"].c_str(), &db), SQLITE_OK);
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
            out.emplace_back();
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                const auto* text = sqlite3_column_text(stmt, c);
                out.back().push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
            }
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return out;
    }

    Rows hosts() {
        return rows(
            "SELECT \"IP_address\", \"update_flag\", \"current_user\" FROM "
            "\"System_Information\" ORDER BY \"IP_address\"");
    }

    std::string database_;
};

TEST_P(HostsCommandTest, AddTakesEachAddressOnce) {
    // Stored by the operator with leading zeros, as an older inventory may hold it.
    exec(
        "INSERT INTO \"System_Information\" (\"IP_address\", \"update_flag\") VALUES "
        "('192.168.001.009', 1)");
    CliResult r = cli({"hosts", "add", "10.0.0.1-10.0.0.3", "pc-Yamada", "10.0.0.0/30", "010.0.0.2",
                       "192.168.1.9"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "added 4 hosts as pending\n"
              "already in the inventory, not added again: 192.168.1.9\n");
    r = cli({"hosts", "add", "PC-YAMADA", "１０．０．０．３", "10.0.0.4"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "added 1 host as pending\n"
              "already in the inventory, not added again: 10.0.0.3, PC-YAMADA\n");
    // Pending as 0, the flag's value that both engines take; a name keeps its case.
    EXPECT_EQ(hosts(), (Rows{{"10.0.0.1", "0", "NULL"},
                             {"10.0.0.2", "0", "NULL"},
                             {"10.0.0.3", "0", "NULL"},
                             {"10.0.0.4", "0", "NULL"},
                             {"192.168.001.009", "1", "NULL"},
                             {"pc-Yamada", "0", "NULL"}}));
}

TEST_P(HostsCommandTest, BlocksAboveTheLimitNeedYes) {
    CliResult r = cli({"hosts", "add", "10.1.0.0/21"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.starts_with("sandpiper-cli: 2046 addresses: more than 1024 need --yes\n"))
        << r.err;
    EXPECT_TRUE(hosts().empty());
    // A /22 is the widest block taken without it: its 1,022 hosts.
    r = cli({"hosts", "add", "10.1.4.0/22"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = cli({"hosts", "add", "--yes", "10.1.0.0/21"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "added 1024 hosts as pending\n"
              "already in the inventory, not added again: 10.1.4.1, 10.1.4.2, 10.1.4.3, "
              "10.1.4.4, 10.1.4.5, 10.1.4.6, 10.1.4.7, 10.1.4.8, 10.1.4.9, 10.1.4.10 and "
              "1012 more\n");
    EXPECT_EQ(rows("SELECT count(*) FROM \"System_Information\"")[0][0], "2046");
}

TEST_P(HostsCommandTest, ImportWritesHostsAndTheirUsers) {
    exec(
        "INSERT INTO \"ID_Table\" (\"ID\", \"name\", \"Position\") VALUES "
        "('YAMADA', '山田 太', '主任')");
    const std::string file = (folder_ / "hosts.csv").string();
    // A byte-order mark, a header, CR LF, a quoted comma and a user with nothing more.
    std::ofstream(file) << "\xEF\xBB\xBF"
                           "address,name,user,position\r\n"
                           "10.0.1.1,山田 太郎,yamada,課長\r\n"
                           "10.0.1.2,\"Suzuki, Ichiro\",suzuki,\r\n"
                           "\r\n"
                           "pc-03,,,\r\n"
                           "10.0.1.4,,sato\r\n";
    const CliResult r = cli({"hosts", "import", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "added 4 hosts as pending\nwrote 3 users into ID_Table\n");
    EXPECT_EQ(hosts(), (Rows{{"10.0.1.1", "0", "yamada"},
                             {"10.0.1.2", "0", "suzuki"},
                             {"10.0.1.4", "0", "sato"},
                             {"pc-03", "0", "NULL"}}));
    // The user already there keeps its row, with the file's name and position.
    EXPECT_EQ(
        rows("SELECT \"ID\", \"name\", \"Position\" FROM \"ID_Table\" ORDER BY lower(\"ID\")"),
        (Rows{{"sato", "NULL", "NULL"},
              {"suzuki", "Suzuki, Ichiro", "NULL"},
              {"YAMADA", "山田 太郎", "課長"}}));
}

TEST_P(HostsCommandTest, ImportWithAWrongLineImportsNothing) {
    const std::string file = (folder_ / "hosts.csv").string();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"10.0.2.1\n10.0.2.300,a,b\n", "line 2: 10.0.2.300: not an IPv4 address or a host name"},
        {"10.0.2.1,Ann Lee\n", "line 1: a name or a position needs the user it belongs to"},
        {"pc 01,,ann\n", "line 1: pc 01: not an IPv4 address or a host name"},
        {"10.0.2.1,a,b,c,d\n", "line 1: more than four fields (address, name, user, position)"},
        {"10.0.2.1,\"open\n", "line 1: a quoted field does not end"},
    };
    for (const auto& [content, error] : cases) {
        std::ofstream(file) << content;
        const CliResult r = cli({"hosts", "import", file});
        EXPECT_EQ(r.status, 1) << content;
        EXPECT_EQ(r.err, "sandpiper-cli: " + file + ": " + error + "; nothing was imported\n");
    }
    EXPECT_TRUE(hosts().empty());
    EXPECT_TRUE(rows("SELECT * FROM \"ID_Table\"").empty());
}

TEST_P(HostsCommandTest, ListShowsEachHostInEachFormat) {
    ASSERT_EQ(cli({"hosts", "add", "10.0.3.1", "10.0.3.2"}).status, 0);
    exec(
        "INSERT INTO \"ID_Table\" (\"ID\", \"name\", \"Position\") VALUES ('YAMADA', '山田', "
        "'課長')");
    exec(
        "UPDATE \"System_Information\" SET \"update_flag\" = 1, \"Host_Name\" = 'PC-A', "
        "\"Mac_Address\" = '00-0C-29-0A-5B-7F', \"current_user\" = 'yamada', "
        "\"Update_date\" = '2026-12-01' WHERE \"IP_address\" = '10.0.3.1'");
    // Two notes of the first host, the later one first: the latest by its date is shown.
    exec(
        "INSERT INTO \"Host_Moves\" (\"IP_address\", \"Stored_Mac_Address\", "
        "\"Now_Mac_Address\", \"Stored_Host_Name\", \"Now_Host_Name\", \"Noted_Date\") VALUES "
        "('10.0.3.1', '00-1B-21-00-00-01', '00-0C-29-0A-5B-7F', 'PC-OLD', 'PC-A', '2026-12-01'), "
        "('10.0.3.1', '00-1B-21-00-00-02', '00-1B-21-00-00-01', 'PC-OLD', 'PC-OLD', "
        "'2026-11-02')");
    CliResult r = cli({"hosts", "list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "ADDRESS   STATE     HOST_NAME  MAC_ADDRESS        USER    NAME  POSITION  "
              "UPDATE_DATE  MOVED\n"
              "10.0.3.1  surveyed  PC-A       00-0C-29-0A-5B-7F  yamada  山田  課長      "
              "2026/12/01   2026/12/01: stored 00-1B-21-00-00-01, now 00-0C-29-0A-5B-7F\n"
              "10.0.3.2  pending   -          -                  -       -     -         -       "
              "     -\n");
    r = cli({"hosts", "list", "--format", "csv"});
    EXPECT_EQ(r.out,
              "address,state,host_name,mac_address,user,name,position,update_date,moved\n"
              "10.0.3.1,surveyed,PC-A,00-0C-29-0A-5B-7F,yamada,山田,課長,2026/12/01,"
              "\"2026/12/01: stored 00-1B-21-00-00-01, now 00-0C-29-0A-5B-7F\"\n"
              "10.0.3.2,pending,,,,,,,\n");
    r = cli({"hosts", "list", "--pending", "--format", "json"});
    EXPECT_EQ(r.out,
              "{\"hosts\": [\n"
              "  {\"address\": \"10.0.3.2\", \"state\": \"pending\", \"host_name\": null, "
              "\"mac_address\": null, \"user\": null, \"name\": null, \"position\": null, "
              "\"update_date\": null, \"moved\": null}\n]}\n");
}

// An inventory made before the notes were kept lists its hosts without any.
TEST_P(HostsCommandTest, ListWithoutTheNotesTableShowsNoNote) {
    ASSERT_EQ(cli({"hosts", "add", "10.0.3.1"}).status, 0);
    exec("DROP TABLE \"Host_Moves\"");
    const CliResult r = cli({"hosts", "list", "--format", "csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "address,state,host_name,mac_address,user,name,position,update_date,moved\n"
              "10.0.3.1,pending,,,,,,,\n");
}

TEST_P(HostsCommandTest, RemoveDeletesTheRowsAndTheirPrograms) {
    ASSERT_EQ(cli({"hosts", "add", "10.0.4.1-10.0.4.4"}).status, 0);
    exec(
        "INSERT INTO \"Application_Table\" (\"IP_Address\", \"Program_Name\") VALUES "
        "('10.0.4.2', 'Tool A'), ('10.0.4.3', 'Tool B'), ('10.0.4.4', 'Tool C')");
    // Two rows side by side: the one after a deleted row is not passed over.
    CliResult r = cli({"hosts", "remove", "10.0.4.2", "010.0.4.3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "removed 2 hosts and 2 program rows\n");
    EXPECT_EQ(hosts(), (Rows{{"10.0.4.1", "0", "NULL"}, {"10.0.4.4", "0", "NULL"}}));
    EXPECT_EQ(rows("SELECT \"IP_Address\", \"Program_Name\" FROM \"Application_Table\""),
              (Rows{{"10.0.4.4", "Tool C"}}));
    r = cli({"hosts", "remove", "10.0.4.1", "10.0.4.9"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "removed 1 host and 0 program rows\n"
              "not in the inventory: 10.0.4.9\n");
    EXPECT_EQ(hosts(), (Rows{{"10.0.4.4", "0", "NULL"}}));
}

INSTANTIATE_TEST_SUITE_P(Engines, HostsCommandTest,
                         ::testing::Values(Engine::Sqlite, Engine::Postgres), [](const auto& p) {
                             return p.param == Engine::Sqlite ? "Sqlite" : "Postgres";
                         });

class HostsUsageTest : public CliFolderTest {};

TEST_F(HostsUsageTest, WrongWordsExitTwoAndChangeNothing) {
    ASSERT_EQ(run_cli({"init-db"}, env_).status, 0);
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"hosts"}, "hosts needs add, import, list or remove"},
        {{"hosts", "rename"}, "hosts takes add, import, list or remove, not rename"},
        {{"hosts", "add"}, "hosts add needs an ADDRESS"},
        {{"hosts", "add", "10.0.0.0/15"}, "10.0.0.0/15: a block takes at most /16"},
        {{"hosts", "add", "10.0.0.9-10.0.0.1"},
         "10.0.0.9-10.0.0.1: the range ends before it starts"},
        {{"hosts", "add", "10.0.0.1-10.2.0.0"},
         "10.0.0.1-10.2.0.0: a range takes at most 65536 addresses"},
        {{"hosts", "add", "224.0.0.0/24"}, "224.0.0.0/24: 224.0.0.1 is no single host's address"},
        {{"hosts", "add", "0.0.0.7"}, "0.0.0.7: no single host's address"},
        {{"hosts", "add", "10.0.0.256"}, "10.0.0.256: not an IPv4 address, range or block"},
        {{"hosts", "add", "pc 01"}, "pc 01: not an IPv4 address or a host name"},
        {{"hosts", "add", "a-very-long-pc-name"},
         "a-very-long-pc-name: not an IPv4 address or a host name"},
        {{"hosts", "add", "--pending", "10.0.0.1"}, "--pending and --format are for hosts list"},
        {{"hosts", "list", "--yes"}, "--yes is for hosts add"},
        {{"hosts", "list", "--format", "xml"}, "--format takes one of text csv json"},
        {{"hosts", "import"}, "hosts import takes one FILE"},
        {{"hosts", "import", "--ad", "pcs.csv"}, "hosts import --ad takes no FILE"},
        {{"hosts", "list", "--ad"}, "--ad and --server are for hosts import"},
        {{"hosts", "add", "--server", "dc1", "10.0.0.1"}, "--ad and --server are for hosts import"},
        {{"hosts", "import", "--server", "dc1", "pcs.csv"}, "--server is for hosts import --ad"},
        {{"hosts", "import", "--ad", "--server", "ldap://dc1/x"},
         "--server takes a host NAME or NAME:PORT"},
        {{"hosts", "import", "--ad", "--server", "dc1:70000"},
         "--server takes a host NAME or NAME:PORT"},
        {{"discover"}, "discover needs a CIDR or RANGE"},
        {{"discover", "--rate", "0", "10.0.0.1"}, "--rate takes a whole number from 1 to 10000"},
        {{"discover", "pc-01"}, "pc-01: not an IPv4 address, range or block"},
        {{"discover", "10.0.0.0/20"}, "4094 addresses: more than 1024 need --yes"},
    };
    for (const auto& [args, error] : cases) {
        const CliResult r = run_cli(args, env_);
        EXPECT_EQ(r.status, 2) << error;
        EXPECT_TRUE(r.err.starts_with("sandpiper-cli: " + error + "\n")) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(run_cli({"hosts", "list", "--format", "csv"}, env_).out,
              "address,state,host_name,mac_address,user,name,position,update_date,moved\n");
}

TEST_F(HostsUsageTest, NoDatabaseIsAFailure) {
    const CliResult r = run_cli({"hosts", "add", "10.0.0.1"}, env_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "sandpiper-cli: no inventory database at " + env_["SANDPIPER_DATABASE"] +
                         " (create it with: sandpiper-cli init-db)\n");
    EXPECT_FALSE(std::filesystem::exists(env_["SANDPIPER_DATABASE"]));
}

}  // namespace
}  // namespace sandpiper::testing
