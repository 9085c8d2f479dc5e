// A batch over a Samba PC whose row was stored from another PC: the adapter address comes from
// a node-status responder on the PC's address, as a Windows PC's NetBIOS gives it (Samba's
// nmbd answers with a zero one), and the row is read and written on a real SQLite file and on
// the tests' own PostgreSQL server.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/cli/CliProcess.h"
#include "tests/cli/SambaHostTest.h"
#include "tests/nbns/Responder.h"
#include "tests/support/pc/TestPc.h"
#include "tests/support/postgres/PostgresServer.h"
#include "tests/support/samba/SambaServer.h"

namespace sandpiper::testing {
namespace {

constexpr const char* kMovedHost = "127.0.72.1";
constexpr const char* kMovedAccount = "sp_cli_moved";
constexpr const char* kMovedSecret = "Plover-31-Gate";
// What the responder gives as the PC's adapter address.
constexpr const char* kNowAdapter = "00-1B-21-3C-4D-5E";

enum class Backend { Sqlite, Postgres };

// The host name Samba serves for its PC: this machine's own.
std::string machine_name() {
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

class MovedHostTest : public SambaHostTest<MovedHostTest>,
                      public ::testing::WithParamInterface<Backend> {
  public:
    static constexpr const char* kFolderTag = "moved";
    static test::SambaConfig host_config() {
        test::TestPc pc = test::standard_pc();
        pc.programs = {
            {.key = "Ledger", .name = "Ledger", .version = "2.1", .uninstall = "remove-ledger"}};
        test::SambaConfig config;
        config.address = kMovedHost;
        config.users = {{kMovedAccount, kMovedSecret}};
        config.registry = test::registry_text(pc);
        return config;
    }

  protected:
    void SetUp() override {
        if (const std::string why = test::why_no_samba(); !why.empty()) GTEST_SKIP() << why;
        ASSERT_NO_FATAL_FAILURE(SambaHostTest::SetUp());
        if (GetParam() == Backend::Postgres) {
            ASSERT_TRUE(shared_postgres().ok()) << shared_postgres().error();
            std::string name = std::string("moved_") +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name();
            for (char& c : name)
                if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
            shared_postgres().query("postgres", "DROP DATABASE IF EXISTS \"" + name + "\"");
            folder_->env["SANDPIPER_DATABASE"] = shared_postgres().create_database(name);
            database_ = name;
            const CliResult made = run_cli({"init-db"}, folder_->env);
            ASSERT_EQ(made.status, 0) << made.err;
        }
        responder_ = std::make_unique<Responder>(kMovedHost, 137, Responder::Mode::Answer,
                                                 nbns::UnitId{0x00, 0x1B, 0x21, 0x3C, 0x4D, 0x5E});
        ASSERT_TRUE(responder_->ok()) << responder_->error();
    }
    void TearDown() override {
        responder_.reset();
        SambaHostTest::TearDown();
    }

    // Runs SQL written for both engines (names quoted); the first column of the first row.
    std::string sql(const std::string& text) {
        if (GetParam() == Backend::Postgres) return shared_postgres().query(database_, text);
        sqlite3* db = nullptr;
        std::string value;
        EXPECT_EQ(sqlite3_open(folder_->env["SANDPIPER_DATABASE"].c_str(), &db), SQLITE_OK);
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, text.c_str(), -1, &stmt, nullptr), SQLITE_OK) << text;
        if (stmt && sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr)
            value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return value;
    }

    // A pending row of `address` as an earlier survey left it; NULL for a value never stored.
    void stored_row(const std::string& address, const std::string& adapter,
                    const std::string& name) {
        const auto quoted = [](const std::string& v) { return v.empty() ? "NULL" : "'" + v + "'"; };
        sql("INSERT INTO \"System_Information\" (\"IP_address\", \"update_flag\", "
            "\"Mac_Address\", \"Host_Name\") VALUES ('" +
            address + "', 0, " + quoted(adapter) + ", " + quoted(name) + ")");
    }

    std::unique_ptr<Responder> responder_;
    std::string database_;
};

// What the row held before the batch, and what the batch says of it.
struct MoveCase {
    const char* what;
    std::string stored_adapter, stored_name;
    // The line, after "a different PC answers at 127.0.72.1: "; empty: no line and no note.
    std::string change;
    // 1: the one lane of the window's run, on the calling thread.
    const char* jobs = "16";
};

std::vector<MoveCase> move_cases() {
    const std::string name = machine_name();
    return {
        {"another adapter", "00-1B-21-00-00-01", name,
         std::string("stored 00-1B-21-00-00-01, now ") + kNowAdapter},
        {"another name", kNowAdapter, "PC-BEFORE", "stored PC-BEFORE, now " + name, "1"},
        // Names compare without regard to case, as Windows has them.
        {"the same PC", kNowAdapter, upper(name), ""},
        {"a row never surveyed", "", "", ""},
    };
}

TEST_P(MovedHostTest, ADifferentPcIsSaidNotedAndStored) {
    for (const MoveCase& c : move_cases()) {
        SCOPED_TRACE(c.what);
        sql("DELETE FROM \"System_Information\"");
        sql("DELETE FROM \"Host_Moves\"");
        sql("DELETE FROM \"Application_Table\"");
        stored_row(kMovedHost, c.stored_adapter, c.stored_name);
        const CliResult r = run_cli({"batch", "--jobs", c.jobs, "--events", "jsonl"}, folder_->env);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string line = std::string("a different PC answers at ") + kMovedHost + ": ";
        const bool moved = !c.change.empty();
        if (moved) {
            EXPECT_NE(r.err.find(line + c.change + "\n"), std::string::npos) << r.err;
            const std::string event =
                "\"moved\": {\"stored_adapter\": " +
                (c.stored_adapter.empty() ? "null" : "\"" + c.stored_adapter + "\"") +
                ", \"now_adapter\": \"" + kNowAdapter + "\", \"stored_name\": \"" + c.stored_name +
                "\", \"now_name\": \"" + machine_name() + "\"}}\n";
            EXPECT_NE(r.out.find(event), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.err.find(line), std::string::npos) << r.err;
            EXPECT_NE(r.out.find("\"moved\": null}\n"), std::string::npos) << r.out;
        }
        // Stored as ever, the row now the new PC's.
        EXPECT_EQ(sql("SELECT \"Mac_Address\" FROM \"System_Information\""), kNowAdapter);
        EXPECT_EQ(upper(sql("SELECT \"Host_Name\" FROM \"System_Information\"")),
                  upper(machine_name()));
        EXPECT_EQ(sql("SELECT COUNT(*) FROM \"Application_Table\" WHERE \"IP_Address\" = '" +
                      std::string(kMovedHost) + "' AND \"Program_Name\" = 'Ledger'"),
                  "1");
        // The note keeps what the row held and what answered.
        EXPECT_EQ(sql("SELECT COUNT(*) FROM \"Host_Moves\""), moved ? "1" : "0");
        if (moved) {
            EXPECT_EQ(sql("SELECT \"IP_address\" || ' ' || COALESCE(\"Stored_Mac_Address\", '-') "
                          "|| ' ' || \"Now_Mac_Address\" || ' ' || \"Stored_Host_Name\" || ' ' || "
                          "\"Now_Host_Name\" FROM \"Host_Moves\""),
                      std::string(kMovedHost) + " " +
                          (c.stored_adapter.empty() ? "-" : c.stored_adapter) + " " + kNowAdapter +
                          " " + c.stored_name + " " + machine_name());
            EXPECT_NE(sql("SELECT \"Noted_Date\" FROM \"Host_Moves\""), "");
            const CliResult listed = run_cli({"hosts", "list", "--format", "csv"}, folder_->env);
            EXPECT_NE(listed.out.find(": " + c.change + "\"\n"), std::string::npos) << listed.out;
        }
    }
}

// An inventory made before the notes were kept gets their table from its first batch.
TEST_P(MovedHostTest, AnInventoryWithoutTheNotesTableGetsIt) {
    sql("DROP TABLE \"Host_Moves\"");
    stored_row(kMovedHost, "00-1B-21-00-00-01", machine_name());
    const CliResult r = run_cli({"batch"}, folder_->env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(std::string("a different PC answers at ") + kMovedHost +
                         ": stored 00-1B-21-00-00-01, now " + kNowAdapter + "\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(sql("SELECT \"Now_Mac_Address\" FROM \"Host_Moves\""), kNowAdapter);
    EXPECT_EQ(sql("SELECT \"Mac_Address\" FROM \"System_Information\""), kNowAdapter);
}

// Runs sandpiper-cli with `args` in a mount namespace of its own, where /etc/hosts knows
// moved-pc as the Samba PC and resolv.conf names a server nobody runs: no query leaves the
// test's network. Standard error comes back.
std::string run_cli_with_own_hosts(const std::vector<std::string>& args,
                                   const std::map<std::string, std::string>& env) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("sandpiper-moved-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "hosts") << "127.0.0.1 localhost\n" << kMovedHost << " moved-pc\n";
    std::ofstream(folder / "resolv.conf") << "nameserver 127.0.0.9\n";
    std::string command =
        "unshare -m sh -c 'mount --bind \"$0/hosts\" /etc/hosts && mount --bind "
        "\"$0/resolv.conf\" /etc/resolv.conf && exec \"$@\"' " +
        folder.string() + " env";
    for (const auto& [name, value] : env) command += " '" + name + "=" + value + "'";
    command += std::string(" ") + SANDPIPER_CLI_PATH;
    for (const std::string& a : args) command += " '" + a + "'";
    command += " 2>&1 >/dev/null </dev/null";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    std::filesystem::remove_all(folder);
    return out;
}

TEST_P(MovedHostTest, ARowOfAHostNameIsLookedUpAtEachSurvey) {
    stored_row("moved-pc", "00-1B-21-00-00-01", machine_name());
    // With name lookups off the name is not looked up, and the row stays pending.
    const CliResult off = run_cli({"batch", "-n"}, folder_->env);
    EXPECT_EQ(off.status, 0) << off.err;
    EXPECT_NE(off.err.find("moved-pc: a host name, and name lookups are off; left pending\n"),
              std::string::npos)
        << off.err;
    EXPECT_EQ(sql("SELECT \"Mac_Address\" FROM \"System_Information\""), "00-1B-21-00-00-01");

    const std::string err = run_cli_with_own_hosts({"batch"}, folder_->env);
    EXPECT_NE(err.find(std::string("a different PC answers at moved-pc (") + kMovedHost +
                       "): stored 00-1B-21-00-00-01, now " + kNowAdapter + "\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("stored 1,"), std::string::npos) << err;
    // The programs and the note are kept under the name, which stays when its address changes.
    EXPECT_EQ(sql("SELECT COUNT(*) FROM \"Application_Table\" WHERE \"IP_Address\" = "
                  "'moved-pc'"),
              "1");
    EXPECT_EQ(sql("SELECT \"IP_address\" FROM \"Host_Moves\""), "moved-pc");
    const CliResult listed = run_cli({"hosts", "list", "--format", "csv"}, folder_->env);
    EXPECT_NE(listed.out.find(std::string("moved-pc,surveyed,")), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find(std::string(": stored 00-1B-21-00-00-01, now ") + kNowAdapter),
              std::string::npos)
        << listed.out;
}

INSTANTIATE_TEST_SUITE_P(Engines, MovedHostTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres), [](const auto& p) {
                             return p.param == Backend::Sqlite ? "Sqlite" : "Postgres";
                         });

}  // namespace
}  // namespace sandpiper::testing
