#include "db/SqliteEngine.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>

#include "db/Inventory.h"
#include "tests/db/EngineBehaviour.h"
#include "tests/db/FaultyVfs.h"
#include "tests/db/TempFolder.h"

namespace sandpiper::dbtest {
namespace {

using dao::DbError;
using dao::Value;

class SqliteUnderTest final : public EngineUnderTest {
  public:
    std::unique_ptr<dao::DBEngine> make_engine() override { return make_sqlite_engine(); }
    std::string create_empty_database() override {
        // SQLite takes an empty file as a database without tables.
        const std::string path = folder_.file("test-" + std::to_string(++made_) + ".db");
        std::ofstream(path).flush();
        return path;
    }

  private:
    TempFolder folder_;
    int made_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Sqlite, EngineBehaviour,
                         ::testing::Values(EngineFactory{
                             "Sqlite", [] { return std::make_unique<SqliteUnderTest>(); }}),
                         engine_name);

// The file as another program sees it, through SQLite directly: one text per row, the
// columns joined with '|', Null as "NULL".
std::vector<std::string> raw_rows(const std::string& path, const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path;
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
    }
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            if (i) row += '|';
            const auto* text = sqlite3_column_text(stmt, i);
            row += text ? reinterpret_cast<const char*>(text) : "NULL";
        }
        rows.push_back(row);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

void raw_exec(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

std::string new_inventory(const TempFolder& folder, const std::string& name, int hosts) {
    const std::string path = folder.file(name);
    std::string error;
    EXPECT_TRUE(inventory::create_inventory_database(path, error)) << error;
    std::string sql;
    for (int i = 1; i <= hosts; ++i) {
        sql += "INSERT INTO System_Information (IP_address, update_flag) VALUES ('10.0.0." +
               std::to_string(i) + "', 0);";
    }
    raw_exec(path, sql);
    return path;
}

TEST(SqliteEngine, TheFileUsesAWalJournalAndPortableDatesAndFlags) {
    TempFolder folder;
    const std::string path = new_inventory(folder, "SystemData.db", 1);
    auto engine = make_sqlite_engine();
    std::unique_ptr<dao::Database> db;
    ASSERT_TRUE(Ok(engine->Workspaces(0).OpenDatabase(path, db)));
    std::unique_ptr<dao::Recordset> set;
    ASSERT_TRUE(Ok(db->OpenRecordset("System_Information", dao::dbOpenDynaset, set)));
    ASSERT_TRUE(Ok(set->Edit()));
    ASSERT_TRUE(Ok(set->SetField("Update_date", Value{std::string("2026/12/22")})));
    ASSERT_TRUE(Ok(set->SetField("update_flag", Value{true})));
    ASSERT_TRUE(Ok(set->Update()));
    EXPECT_EQ(raw_rows(path, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    EXPECT_EQ(raw_rows(path,
                       "SELECT typeof(update_flag), update_flag, Update_date, "
                       "date(Update_date, '+1 day') FROM System_Information"),
              std::vector<std::string>{"integer|1|2026-12-22|2026-12-23"});
}

TEST(SqliteEngine, AFileThatIsNotADatabaseFailsToOpenAndIsLeftAsItIs) {
    TempFolder folder;
    const std::string path = folder.file("SystemData.db");
    const std::string contents = "an operator's notes, not a database\n";
    std::ofstream(path) << contents;
    auto engine = make_sqlite_engine();
    std::unique_ptr<dao::Database> db;
    EXPECT_EQ(engine->Workspaces(0).OpenDatabase(path, db).error, DbError::Io);
    EXPECT_EQ(engine->Workspaces(0).OpenDatabase(folder.path().string(), db).error, DbError::Io);
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line + "\n", contents);
    EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
}

TEST(SqliteEngine, ADatabaseHeldByAnotherWriterFailsAfterTheWaitThenStoresOnRetry) {
    TempFolder folder;
    const std::string path = new_inventory(folder, "SystemData.db", 1);
    db::SqliteOptions options;
    options.busy_timeout_ms = 200;
    auto engine = make_sqlite_engine(options);
    std::unique_ptr<dao::Database> db;
    ASSERT_TRUE(Ok(engine->Workspaces(0).OpenDatabase(path, db)));
    std::unique_ptr<dao::Recordset> set;
    ASSERT_TRUE(Ok(db->OpenRecordset("System_Information", dao::dbOpenDynaset, set)));

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; UPDATE System_Information SET maker = 'x'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);

    // Readers are not held up by the writer.
    ASSERT_TRUE(Ok(set->Edit()));
    ASSERT_TRUE(Ok(set->SetField("Host_Name", Value{std::string("pc01")})));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(set->Update().error, DbError::Busy);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));

    ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    ASSERT_TRUE(Ok(set->Update()));
    EXPECT_EQ(raw_rows(path, "SELECT Host_Name, maker FROM System_Information"),
              std::vector<std::string>{"pc01|NULL"});
}

// A pass shaped like the batch update: every pending host gets its facts and flag in one
// store, then its programs are appended, and every failure is passed over.
void batch_pass(dao::DBEngine& engine, const std::string& path) {
    auto& workspace = engine.Workspaces(0);
    std::unique_ptr<dao::Database> db;
    std::unique_ptr<dao::Recordset> hosts, programs, pending;
    workspace.OpenDatabase(path, db);
    if (db) {
        db->OpenRecordset(inventory::kSystemInformationTable, dao::dbOpenDynaset, hosts);
        db->OpenRecordset(inventory::kApplicationTable, dao::dbOpenDynaset, programs);
    }
    if (hosts) {
        hosts->SetFilter(inventory::kPendingHostsFilter);
        hosts->OpenRecordset(pending);
    }
    std::int64_t remaining = 0;
    if (pending) {
        pending->MoveLast();
        pending->RecordCount(remaining);
        pending->MoveFirst();
    }
    for (std::int64_t i = 0; i < remaining; ++i, pending->MoveNext()) {
        Value ip;
        if (!pending->GetField("IP_address", ip)) continue;  // the batch skips such a row
        const std::string address = dao::as_text(ip).value_or("");
        pending->Edit();
        pending->SetField("Host_Name", Value{"host-" + address});
        pending->SetField("maker", Value{"maker-" + address});
        pending->SetField("Update_date", Value{std::string("2026/12/22")});
        pending->SetField("update_flag", Value{true});
        pending->Update();
        for (int j = 0; programs && j < 3; ++j) {
            programs->AddNew();
            programs->SetField("IP_address", Value{address});
            programs->SetField("Program_Name", Value{"prog-" + address + "-" + std::to_string(j)});
            programs->SetField("Version", Value{"1." + std::to_string(j)});
            programs->SetField("Update_date", Value{std::string("2026/12/22")});
            programs->Update();
            programs->MoveNext();
        }
    }
    for (auto* set : {&pending, &hosts, &programs}) {
        if (*set) (*set)->Close();
    }
    if (db) db->Close();
    workspace.Close();
}

// Every host row as it was or fully stored, every program row whole. Returns the number
// of hosts stored.
int check_whole_rows(const std::string& path) {
    int stored = 0;
    for (const std::string& row :
         raw_rows(path,
                  "SELECT IP_address, Host_Name, maker, Update_date, update_flag FROM "
                  "System_Information")) {
        const std::string ip = row.substr(0, row.find('|'));
        const std::string untouched = ip + "|NULL|NULL|NULL|0";
        const std::string done = ip + "|host-" + ip + "|maker-" + ip + "|2026-12-22|1";
        EXPECT_TRUE(row == untouched || row == done) << row;
        stored += row == done;
    }
    for (const std::string& row :
         raw_rows(path,
                  "SELECT IP_Address, Program_Name, Version, Update_Date FROM Application_Table")) {
        const std::string ip = row.substr(0, row.find('|'));
        const char j = row.empty() ? '?' : row[row.find('|', ip.size() + 1) - 1];
        EXPECT_EQ(row, ip + "|prog-" + ip + "-" + j + "|1." + j + "|2026-12-22");
    }
    return stored;
}

TEST(SqliteEngine, AFailedStatementAnywhereInABatchLeavesEveryRowWholeAndNothingLost) {
    constexpr int kHosts = 4;
    struct Countdown {
        int seen = 0;
        int fail_at = 0;
        int fired = 0;
    };
    auto countdown = std::make_shared<Countdown>();
    db::SqliteOptions options;
    options.fail_statement = [countdown](std::string_view) {
        if (++countdown->seen != countdown->fail_at) return false;
        ++countdown->fired;
        return true;
    };
    auto engine = make_sqlite_engine(options);
    TempFolder folder;

    batch_pass(*engine, new_inventory(folder, "dry.db", kHosts));
    const int total = countdown->seen;
    ASSERT_GT(total, kHosts * 8);

    for (int n = 1; n <= total; ++n) {
        SCOPED_TRACE("statement " + std::to_string(n) + " of " + std::to_string(total) + " fails");
        const std::string path =
            new_inventory(folder, "sweep-" + std::to_string(n) + ".db", kHosts);
        *countdown = Countdown{0, n, 0};
        batch_pass(*engine, path);
        EXPECT_EQ(countdown->fired, 1);
        const int stored = check_whole_rows(path);
        if (stored < kHosts - 1) {
            // Only a failure before the first host leaves more than one host pending.
            EXPECT_EQ(stored, 0);
        }
        // The next pass surveys what the failure left pending.
        *countdown = Countdown{};
        batch_pass(*engine, path);
        EXPECT_EQ(check_whole_rows(path), kHosts);
    }
}

TEST(SqliteEngine, AFailedWriteOrSyncAnywhereInABatchLeavesEveryRowWhole) {
    constexpr int kHosts = 3;
    FaultyVfs& vfs = FaultyVfs::instance();
    db::SqliteOptions options;
    options.vfs = FaultyVfs::kName;
    auto faulty = make_sqlite_engine(options);
    auto healthy = make_sqlite_engine();
    TempFolder folder;

    vfs.arm(0);
    batch_pass(*faulty, new_inventory(folder, "dry.db", kHosts));
    const int total = vfs.operations();
    ASSERT_GT(total, kHosts * 4);

    for (int n = 1; n <= total; ++n) {
        SCOPED_TRACE("file operation " + std::to_string(n) + " of " + std::to_string(total) +
                     " fails");
        const std::string path = new_inventory(folder, "io-" + std::to_string(n) + ".db", kHosts);
        vfs.arm(n);
        batch_pass(*faulty, path);
        EXPECT_EQ(vfs.fired(), 1);
        vfs.arm(0);
        check_whole_rows(path);
        batch_pass(*healthy, path);
        EXPECT_EQ(check_whole_rows(path), kHosts);
    }
}

TEST(SqliteEngine, AWriterKilledAtAnyMomentLeavesEveryRowWhole) {
    TempFolder folder;
    const std::string path = folder.file("killed.db");
    std::string error;
    ASSERT_TRUE(inventory::create_inventory_database(path, error)) << error;
    raw_exec(path,
             "INSERT INTO ID_Table VALUES ('0', '0', '0');"
             "INSERT INTO ID_Table VALUES ('0', '0', '0');"
             "INSERT INTO ID_Table VALUES ('0', '0', '0');");
    std::mt19937 random(12345);
    int writes_seen = 0;
    for (int round = 0; round < 12; ++round) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            auto engine = make_sqlite_engine();
            std::unique_ptr<dao::Database> db;
            std::unique_ptr<dao::Recordset> set;
            if (!engine->Workspaces(0).OpenDatabase(path, db) ||
                !db->OpenRecordset("ID_Table", dao::dbOpenDynaset, set)) {
                _exit(1);
            }
            // Every row gets a generation number in all three columns; the parent learns that
            // writing has begun after the first row is stored.
            for (int g = round * 100000 + 1;; ++g) {
                set->Edit();
                const Value value{std::to_string(g)};
                for (const char* column : {"ID", "name", "Position"}) set->SetField(column, value);
                const bool stored = set->Update().ok();
                if (g == round * 100000 + 1 && (!stored || write(ready[1], "r", 1) != 1)) _exit(1);
                if (set->MoveNext().error == DbError::NoCurrentRow) set->MoveFirst();
            }
        }
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        usleep(2000 + static_cast<useconds_t>(random() % 30000));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        for (const std::string& row : raw_rows(path, "SELECT ID, name, Position FROM ID_Table")) {
            const std::string id = row.substr(0, row.find('|'));
            EXPECT_EQ(row, id + "|" + id + "|" + id);
            writes_seen += id != "0";
        }
    }
    EXPECT_GT(writes_seen, 0);
}

class PreparedWithTheShell : public ::testing::TestWithParam<const char*> {};

// An operator's own database, typed into the sqlite3 shell with column types of their
// choosing, is read and written as the runs expect.
TEST_P(PreparedWithTheShell, IsReadAndWrittenCorrectly) {
    TempFolder folder;
    const std::string path = folder.file("SystemData.db");
    const std::string script = folder.file("prepare.sql");
    std::ofstream(script) << "CREATE TABLE ID_Table (ID TEXT, name TEXT, Position VARCHAR(255));\n"
                             "INSERT INTO ID_Table VALUES ('Yamada', '山田 太郎', NULL);\n"
                             "CREATE TABLE System_Information (IP_address TEXT, update_flag "
                          << GetParam()
                          << ", Mac_Address TEXT, Host_Name VARCHAR(255), maker TEXT, model TEXT,"
                             " central_processing_unit TEXT, Memory TEXT, hard_disk_model TEXT,"
                             " operating_system MEMO, current_user TEXT, Update_date DATE);\n"
                             "INSERT INTO System_Information (IP_address, update_flag, maker,"
                             " Update_date) VALUES ('10.0.0.1', 0, 'Old', NULL),"
                             " ('10.0.0.2', 1, 'Kept', '2024-01-05'), ('10.0.0.3', 0, NULL,"
                             " '2024/1/9');\n";
    ASSERT_EQ(std::system(("sqlite3 '" + path + "' < '" + script + "'").c_str()), 0);

    auto engine = make_sqlite_engine();
    std::unique_ptr<dao::Database> db;
    ASSERT_TRUE(Ok(engine->Workspaces(0).OpenDatabase(path, db)));

    const Value user[] = {Value{std::string("YAMADA")}};
    std::unique_ptr<dao::Recordset> lookup;
    ASSERT_TRUE(
        Ok(db->OpenRecordset(inventory::kDirectoryLookupQuery, dao::dbOpenDefault, lookup, user)));
    Value name, position;
    ASSERT_TRUE(Ok(lookup->GetField("name", name)));
    ASSERT_TRUE(Ok(lookup->GetField("Position", position)));
    EXPECT_EQ(name, Value{std::string("山田 太郎")});
    EXPECT_TRUE(dao::is_null(position));

    std::unique_ptr<dao::Recordset> hosts, pending;
    ASSERT_TRUE(Ok(db->OpenRecordset("System_Information", dao::dbOpenDynaset, hosts)));
    ASSERT_TRUE(Ok(hosts->SetFilter(inventory::kPendingHostsFilter)));
    ASSERT_TRUE(Ok(hosts->OpenRecordset(pending)));
    std::int64_t n = 0;
    ASSERT_TRUE(Ok(pending->MoveLast()));
    ASSERT_TRUE(Ok(pending->RecordCount(n)));
    ASSERT_EQ(n, 2);
    ASSERT_TRUE(Ok(pending->MoveFirst()));
    Value flag;
    ASSERT_TRUE(Ok(pending->GetField("update_flag", flag)));
    EXPECT_EQ(flag, Value{false});
    ASSERT_TRUE(Ok(pending->Edit()));
    ASSERT_TRUE(Ok(pending->SetField("maker", Value{std::string("Maker")})));
    ASSERT_TRUE(Ok(pending->SetField("operating_system", Value{std::string("Windows 10 Pro")})));
    ASSERT_TRUE(Ok(pending->SetField("Update_date", Value{std::string("2026/12/22")})));
    ASSERT_TRUE(Ok(pending->SetField("update_flag", Value{true})));
    ASSERT_TRUE(Ok(pending->Update()));

    ASSERT_TRUE(Ok(db->Execute(inventory::kCreateProgramsStatement)));
    db->Close();
    EXPECT_EQ(raw_rows(path,
                       "SELECT IP_address, update_flag, maker, Update_date, operating_system "
                       "FROM System_Information"),
              (std::vector<std::string>{"10.0.0.1|1|Maker|2026-12-22|Windows 10 Pro",
                                        "10.0.0.2|1|Kept|2024-01-05|NULL",
                                        "10.0.0.3|0|NULL|2024/1/9|NULL"}));

    // The flag reset over the same file; the dates the operator typed read as dates.
    ASSERT_TRUE(Ok(engine->Workspaces(0).OpenDatabase(path, db)));
    std::unique_ptr<dao::Recordset> all;
    ASSERT_TRUE(Ok(db->OpenRecordset(inventory::kAllHostsQuery, dao::dbOpenDefault, all)));
    ASSERT_TRUE(Ok(all->MoveLast()));
    ASSERT_TRUE(Ok(all->RecordCount(n)));
    ASSERT_TRUE(Ok(all->MoveFirst()));
    const char* dates[] = {"2026/12/22", "2024/01/05", "2024/01/09"};
    for (std::int64_t i = 0; i < n; ++i) {
        Value date;
        ASSERT_TRUE(Ok(all->GetField("Update_date", date)));
        EXPECT_EQ(date, Value{std::string(dates[i])});
        ASSERT_TRUE(Ok(all->Edit()));
        ASSERT_TRUE(Ok(all->SetField("update_flag", Value{false})));
        ASSERT_TRUE(Ok(all->Update()));
        ASSERT_TRUE(Ok(all->MoveNext()));
    }
    db->Close();
    EXPECT_EQ(raw_rows(path, "SELECT typeof(update_flag), update_flag FROM System_Information"),
              (std::vector<std::string>{"integer|0", "integer|0", "integer|0"}));
}

INSTANTIATE_TEST_SUITE_P(FlagTypes, PreparedWithTheShell,
                         ::testing::Values("BOOLEAN", "INTEGER", "BIT", "NUMERIC"));

}  // namespace
}  // namespace sandpiper::dbtest
