#include "db/PgEngine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "db/Inventory.h"
#include "db/PgDatabase.h"
#include "db/SqliteEngine.h"
#include "tests/db/EngineBehaviour.h"
#include "tests/db/TempFolder.h"
#include "tests/support/postgres/PostgresServer.h"

namespace sandpiper::dbtest {
namespace {

using dao::DbError;
using dao::Value;
using testing::shared_postgres;

testing::PostgresServer& server() {
    auto& s = shared_postgres();
    EXPECT_TRUE(s.ok()) << s.error();
    return s;
}

class PostgresUnderTest final : public EngineUnderTest {
  public:
    std::unique_ptr<dao::DBEngine> make_engine() override { return make_postgres_engine(); }
    std::string create_empty_database() override {
        static int made = 0;
        return server().create_database("behaviour_" + std::to_string(++made));
    }
};

INSTANTIATE_TEST_SUITE_P(Postgres, EngineBehaviour,
                         ::testing::Values(EngineFactory{
                             "Postgres", [] { return std::make_unique<PostgresUnderTest>(); }}),
                         engine_name);

std::unique_ptr<dao::Database> open_database(dao::DBEngine& engine, const std::string& uri) {
    std::unique_ptr<dao::Database> db;
    EXPECT_TRUE(Ok(engine.Workspaces(0).OpenDatabase(uri, db))) << uri;
    return db;
}

std::unique_ptr<dao::Recordset> open_set(dao::Database& db, std::string_view source) {
    std::unique_ptr<dao::Recordset> set;
    EXPECT_TRUE(Ok(db.OpenRecordset(source, dao::dbOpenDynaset, set))) << source;
    return set;
}

// Each column of a table as "name kind size", in order, as the engine reads them.
std::vector<std::string> shape(dao::Database& db, std::string_view table) {
    std::vector<std::string> columns;
    // Through a new row that is never stored: which values each column takes.
    auto rows = open_set(db, table);
    if (!rows) return {"<cannot open " + std::string(table) + ">"};
    const char* probes[] = {"ID",
                            "name",
                            "Position",
                            "IP_address",
                            "update_flag",
                            "Mac_Address",
                            "Host_Name",
                            "maker",
                            "model",
                            "central_processing_unit",
                            "Memory",
                            "hard_disk_model",
                            "operating_system",
                            "current_user",
                            "Update_date",
                            "Program_Name",
                            "Version",
                            "Install_Date",
                            "Product_ID"};
    for (const char* column : probes) {
        if (!rows->AddNew()) break;
        const auto fits = rows->SetField(column, Value{std::string(255, 'x')});
        const auto too_long = rows->SetField(column, Value{std::string(256, 'x')});
        const auto date = rows->SetField(column, Value{std::string("2026/12/22")});
        const auto flag = rows->SetField(column, Value{true});
        if (fits.error == DbError::NotFound) continue;
        columns.push_back(std::string(column) + " fits255=" + std::to_string(fits.ok()) +
                          " fits256=" + std::to_string(too_long.ok()) + " date=" +
                          std::to_string(date.ok()) + " flag=" + std::to_string(flag.ok()));
    }
    return columns;
}

TEST(PostgresInventory, InitDbCreatesTheTablesOfTheFileAndRefusesASecondTime) {
    const std::string uri = server().create_database("init_db");
    std::string error;
    ASSERT_TRUE(inventory::create_inventory_database(uri, error)) << error;

    dbtest::TempFolder folder;
    const std::string file = folder.file("SystemData.db");
    ASSERT_TRUE(inventory::create_inventory_database(file, error)) << error;

    auto pg_engine = make_postgres_engine();
    auto sqlite_engine = make_sqlite_engine();
    auto pg = open_database(*pg_engine, uri);
    auto sqlite = open_database(*sqlite_engine, file);
    ASSERT_TRUE(pg && sqlite);
    for (std::string_view table :
         {inventory::kIdTable, inventory::kSystemInformationTable, inventory::kApplicationTable}) {
        SCOPED_TRACE(table);
        const auto columns = shape(*pg, table);
        EXPECT_FALSE(columns.empty());
        EXPECT_EQ(columns, shape(*sqlite, table));
    }
    // The flag reset's history table is made with the others.
    EXPECT_EQ(server().query("init_db",
                             "SELECT string_agg(column_name || ' ' || data_type, ', ' ORDER BY "
                             "ordinal_position) FROM information_schema.columns WHERE table_name = "
                             "'Application_History' AND column_name <> 'sandpiper_rowid'"),
              "IP_Address character varying, Program_Name character varying, Version character "
              "varying, Install_Date character varying, Product_ID character varying, Update_Date "
              "date, Reset_Date date, Cycle integer");
    // A new host row starts pending, as in the file.
    ASSERT_TRUE(Ok(pg->Execute("INSERT INTO System_Information (IP_address) VALUES ('10.0.0.1')")));
    auto pending = open_set(*pg, inventory::kSystemInformationTable);
    std::unique_ptr<dao::Recordset> filtered;
    ASSERT_TRUE(Ok(pending->SetFilter(inventory::kPendingHostsFilter)));
    ASSERT_TRUE(Ok(pending->OpenRecordset(filtered)));
    std::int64_t n = 0;
    ASSERT_TRUE(Ok(filtered->RecordCount(n)));
    EXPECT_EQ(n, 1);

    // The second time nothing is touched.
    EXPECT_FALSE(inventory::create_inventory_database(uri, error));
    EXPECT_NE(error.find("already holds the table"), std::string::npos) << error;
    EXPECT_EQ(server().query("init_db", "SELECT count(*) FROM \"System_Information\""), "1");
}

TEST(PostgresInventory, APasswordComesFromThePasswordFileAndIsNeverShown) {
    auto& s = server();
    s.create_database("passwords");
    // The engine that chooses by the setting's form, as the runs open the database.
    auto engine = make_inventory_engine();
    const std::string secret = testing::PostgresServer::kScannerPassword;
    dbtest::TempFolder folder;
    const std::string passfile = folder.file("pgpass");

    struct PasswordCase {
        std::string uri;
        std::string passfile_line;  // empty: no password file
        DbError expected;
    };
    const std::string in_uri = s.uri("passwords", "scanner") + "&password=scan-Pass%201";
    const std::string keywords = "host=" + s.folder() + " user=scanner dbname=passwords";
    const PasswordCase cases[] = {
        {s.uri("passwords", "scanner"), "*:*:*:scanner:" + secret, DbError::None},
        {s.uri("passwords", "scanner"), "*:*:*:scanner:wrong", DbError::Io},
        {s.uri("passwords", "scanner"), "", DbError::Io},
        {in_uri, "", DbError::BadValue},
        {"postgresql://scanner:scan-Pass%201@localhost/passwords", "", DbError::BadValue},
        // The key as libpq decodes it, in the URI's query.
        {s.uri("passwords", "scanner") + "&%70assword=scan-Pass%201", "", DbError::BadValue},
        // A connection string of key=value pairs is PostgreSQL's, with or without a password.
        {keywords, "*:*:*:scanner:" + secret, DbError::None},
        {keywords + " password = 'scan-Pass 1'", "", DbError::BadValue},
        {keywords + " password=scan-Pass%201", "", DbError::BadValue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri + " / " + c.passfile_line);
        {
            std::ofstream out(passfile, std::ios::trunc);
            if (!c.passfile_line.empty()) out << c.passfile_line << "\n";
        }
        ::chmod(passfile.c_str(), 0600);
        ::setenv("PGPASSFILE", passfile.c_str(), 1);
        std::unique_ptr<dao::Database> db;
        const auto status = engine->Workspaces(0).OpenDatabase(c.uri, db);
        ::unsetenv("PGPASSFILE");
        EXPECT_EQ(status.error, c.expected) << status.detail;
        for (const std::string& shown : {secret, std::string("scan-Pass"), std::string("wrong")}) {
            EXPECT_EQ(status.detail.find(shown), std::string::npos) << status.detail;
        }
        if (db) db->Close();
    }
    const std::pair<std::string, std::string> shown[] = {
        {"postgresql://u:se%20cret@h:5/db?sslmode=require&password=x&a=b",
         "postgresql://u:***@h:5/db?sslmode=require&password=***&a=b"},
        {"postgres://h/db?%70assword=x&PassWord=y&user=u",
         "postgres://h/db?%70assword=***&PassWord=***&user=u"},
        {"postgresql://u:x@h?password", "postgresql://u:***@h?password"},
        {"host=db password = 'a \\' b' user=u", "host=db password = *** user=u"},
        {"host=db  password=x\\ y dbname=d", "host=db  password=*** dbname=d"},
        {"host=db password='unended", "host=db password=***"},
        {"/srv/inventory files/System Data.db", "/srv/inventory files/System Data.db"},
    };
    for (const auto& [setting, want] : shown) EXPECT_EQ(db::shown_uri(setting), want) << setting;
    EXPECT_FALSE(db::is_postgres_uri("/srv/a=b.db"));
    EXPECT_FALSE(db::is_postgres_uri("SystemData.db"));
}

TEST(PostgresInventory, ADateLiteralIsADateWhereNothingElseSaysSo) {
    const std::string uri = server().create_database("date_literals");
    auto engine = make_postgres_engine();
    auto db = open_database(*engine, uri);
    ASSERT_TRUE(db);
    for (const char* statement :
         {"CREATE TABLE Programs (Name VARCHAR(20), Update_Date DATE)",
          "CREATE TABLE History (Name VARCHAR(20), Update_Date DATE, Reset_Date DATE, "
          "Cycle INTEGER)",
          "INSERT INTO Programs VALUES ('Editor', #2026/12/1#)",
          "INSERT INTO History (Name, Update_Date, Reset_Date, Cycle) SELECT Name, Update_Date, "
          "#2026/12/23#, 1 FROM Programs"}) {
        ASSERT_TRUE(Ok(db->Execute(statement))) << statement;
    }
    EXPECT_EQ(server().query("date_literals", "SELECT \"Reset_Date\"::text FROM \"History\""),
              "2026-12-23");
    std::unique_ptr<dao::Recordset> found;
    ASSERT_TRUE(Ok(db->OpenRecordset("SELECT * FROM History WHERE Reset_Date = #2026/12/23#",
                                     dao::dbOpenDefault, found)));
    std::int64_t n = 0;
    found->MoveLast();
    ASSERT_TRUE(Ok(found->RecordCount(n)));
    EXPECT_EQ(n, 1);
    db->Close();
}

// Two scanners' sessions on one database.
class PostgresClaims : public ::testing::Test {
  protected:
    void SetUp() override {
        uri_ = server().create_database("claims_" + std::to_string(++made_));
        std::string error;
        ASSERT_TRUE(inventory::create_inventory_database(uri_, error)) << error;
        first_ = open_database(*engine_, uri_);
        second_ = open_database(*engine_, uri_);
        ASSERT_TRUE(first_ && second_);
        for (const char* address : {"10.0.0.1", "10.0.0.2"}) {
            ASSERT_TRUE(Ok(first_->Execute(std::string("INSERT INTO System_Information "
                                                       "(IP_address, update_flag) VALUES ('") +
                                           address + "', FALSE)")));
        }
    }

    db::PgDatabase& pg(std::unique_ptr<dao::Database>& db) {
        return dynamic_cast<db::PgDatabase&>(*db);
    }

    static int made_;
    std::unique_ptr<dao::DBEngine> engine_ = make_postgres_engine();
    std::string uri_;
    std::unique_ptr<dao::Database> first_, second_;
};
int PostgresClaims::made_ = 0;

TEST_F(PostgresClaims, ARowClaimedInATransactionIsRefusedToOthersUntilItEnds) {
    auto mine = open_set(*first_, inventory::kSystemInformationTable);
    auto theirs = open_set(*second_, inventory::kSystemInformationTable);
    ASSERT_TRUE(Ok(pg(first_).BeginTrans()));
    ASSERT_TRUE(Ok(mine->Edit()));
    ASSERT_TRUE(Ok(pg(second_).BeginTrans()));
    EXPECT_EQ(theirs->Edit().error, DbError::Busy);
    ASSERT_TRUE(Ok(theirs->MoveNext()));
    EXPECT_TRUE(Ok(theirs->Edit()));  // the other row is free
    pg(second_).Rollback();

    // The holder stores the row and its program; only then does the other session see it.
    ASSERT_TRUE(Ok(mine->SetField("update_flag", Value{true})));
    ASSERT_TRUE(Ok(mine->Update()));
    auto programs = open_set(*first_, inventory::kApplicationTable);
    ASSERT_TRUE(Ok(programs->AddNew()));
    ASSERT_TRUE(Ok(programs->SetField("Program_Name", Value{std::string("Editor")})));
    ASSERT_TRUE(Ok(programs->Update()));
    EXPECT_EQ(server().query(uri_.substr(uri_.rfind('=') + 1),
                             "SELECT count(*) FROM \"Application_Table\""),
              "0");
    ASSERT_TRUE(Ok(pg(first_).CommitTrans()));
    EXPECT_EQ(server().query(uri_.substr(uri_.rfind('=') + 1),
                             "SELECT count(*) FROM \"Application_Table\""),
              "1");
    ASSERT_TRUE(Ok(pg(second_).BeginTrans()));
    ASSERT_TRUE(Ok(theirs->MoveFirst()));
    ASSERT_TRUE(Ok(theirs->Edit()));
    Value flag;
    ASSERT_TRUE(Ok(theirs->GetField("update_flag", flag)));
    EXPECT_EQ(flag, Value{true});  // the claim reads the row as stored
    pg(second_).Rollback();
}

TEST_F(PostgresClaims, ASessionThatEndsWithoutCommittingReleasesItsClaimAndStoresNothing) {
    auto mine = open_set(*first_, inventory::kSystemInformationTable);
    ASSERT_TRUE(Ok(pg(first_).BeginTrans()));
    ASSERT_TRUE(Ok(mine->Edit()));
    ASSERT_TRUE(Ok(mine->SetField("Host_Name", Value{std::string("HALF")})));
    ASSERT_TRUE(Ok(mine->Update()));
    mine.reset();
    first_->Close();  // as a scanner that dies: the server sees the session end
    // The server ends a closed session's backend, and so its locks, a moment later.
    const std::string database = uri_.substr(uri_.rfind('=') + 1);
    const auto others = [&] {
        return server().query(database,
                              "SELECT count(*) FROM pg_stat_activity WHERE datname = "
                              "current_database() AND pid <> pg_backend_pid() "
                              "AND backend_type = 'client backend'");
    };
    for (int tries = 0; tries < 200 && others() != "1"; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(others(), "1");  // only the second session is left

    auto theirs = open_set(*second_, inventory::kSystemInformationTable);
    ASSERT_TRUE(Ok(pg(second_).BeginTrans()));
    ASSERT_TRUE(Ok(theirs->Edit()));
    Value name;
    ASSERT_TRUE(Ok(theirs->GetField("Host_Name", name)));
    EXPECT_TRUE(dao::is_null(name));
    pg(second_).Rollback();
}

TEST_F(PostgresClaims, InATransactionAFailedStatementFailsAloneAndAFailedStoreSpoilsIt) {
    const std::string name = uri_.substr(uri_.rfind('=') + 1);
    server().query(name, "ALTER TABLE \"System_Information\" ADD CHECK (\"Host_Name\" <> 'BAD')");
    auto mine = open_set(*first_, inventory::kSystemInformationTable);

    // As the flag reset's drop of a table that is not there: the rest still commits.
    ASSERT_TRUE(Ok(pg(first_).BeginTrans()));
    EXPECT_EQ(first_->Execute("DROP TABLE Nothing").error, DbError::NotFound);
    ASSERT_TRUE(Ok(mine->Edit()));
    ASSERT_TRUE(Ok(mine->SetField("Host_Name", Value{std::string("KEPT")})));
    ASSERT_TRUE(Ok(mine->Update()));
    ASSERT_TRUE(Ok(pg(first_).CommitTrans()));
    EXPECT_EQ(server().query(
                  name, "SELECT count(*) FROM \"System_Information\" WHERE \"Host_Name\" = 'KEPT'"),
              "1");

    // A row the server refuses leaves nothing of the host, and the commit says so.
    ASSERT_TRUE(Ok(pg(first_).BeginTrans()));
    ASSERT_TRUE(Ok(mine->Edit()));
    ASSERT_TRUE(Ok(mine->SetField("Host_Name", Value{std::string("PART")})));
    ASSERT_TRUE(Ok(mine->Update()));
    ASSERT_TRUE(Ok(mine->MoveNext()));
    ASSERT_TRUE(Ok(mine->Edit()));
    ASSERT_TRUE(Ok(mine->SetField("Host_Name", Value{std::string("BAD")})));
    EXPECT_EQ(mine->Update().error, DbError::BadValue);
    EXPECT_FALSE(pg(first_).CommitTrans().ok());
    EXPECT_EQ(
        server().query(
            name,
            "SELECT count(*) FROM \"System_Information\" WHERE \"Host_Name\" IN ('PART', 'BAD')"),
        "0");
    EXPECT_EQ(server().query(
                  name, "SELECT count(*) FROM \"System_Information\" WHERE \"Host_Name\" = 'KEPT'"),
              "1");
}

TEST_F(PostgresClaims, ATableLockWaitsForClaimsInFlightAndHoldsNewOnesBack) {
    auto mine = open_set(*first_, inventory::kSystemInformationTable);
    ASSERT_TRUE(Ok(pg(first_).BeginTrans()));
    ASSERT_TRUE(Ok(mine->Edit()));

    auto locked = std::async(std::launch::async, [&] {
        const auto begun = pg(second_).BeginTrans();
        const auto lock = pg(second_).LockTable(inventory::kSystemInformationTable);
        return begun.ok() && lock.ok();
    });
    EXPECT_EQ(locked.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    ASSERT_TRUE(Ok(mine->SetField("update_flag", Value{true})));
    ASSERT_TRUE(Ok(mine->Update()));
    ASSERT_TRUE(Ok(pg(first_).CommitTrans()));
    ASSERT_TRUE(locked.get());

    // While the lock is held a new claim waits for it, then goes on.
    auto third = open_database(*engine_, uri_);
    auto claim = std::async(std::launch::async, [&] {
        auto rows = open_set(*third, inventory::kSystemInformationTable);
        rows->MoveNext();
        const auto begun = pg(third).BeginTrans();
        const auto edit = rows->Edit();
        pg(third).Rollback();
        return begun.ok() && edit.ok();
    });
    EXPECT_EQ(claim.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    ASSERT_TRUE(Ok(second_->Execute("UPDATE System_Information SET update_flag = FALSE")));
    ASSERT_TRUE(Ok(pg(second_).CommitTrans()));
    EXPECT_TRUE(claim.get());
}

}  // namespace
}  // namespace sandpiper::dbtest
