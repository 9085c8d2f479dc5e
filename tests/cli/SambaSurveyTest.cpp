#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "db/Dao.h"
#include "db/SqliteEngine.h"
#include "tests/cli/CliProcess.h"
#include "tests/cli/SambaHostTest.h"
#include "tests/nbns/Responder.h"
#include "tests/support/pc/TestPc.h"
#include "tests/support/samba/SambaServer.h"

namespace sandpiper::testing {
namespace {

// A host of its own on the loopback network: Samba serves its registry on ports 445 and 139,
// and a responder gives its adapter address, as a Windows PC's NetBIOS would.
constexpr const char* kHost = "127.0.66.1";
// Both sides use this pair: host_config gives it to the server, and SambaHostTest passes the same
// first user to SurveyFolder for the credentials file. A change here therefore keeps the login
// valid.
constexpr const char* kAccount = "sp_cli_user";
constexpr const char* kSecret = "Heron-42-Lantern";

std::string host_registry() {
    test::TestPc pc = test::standard_pc();
    pc.user = "yamada";
    pc.wbem_oem = "サンバ製作所";
    pc.wbem_product = "SMB-1";
    pc.disk = "SAMBA DISK";
    pc.programs = {{.key = "AppOne",
                    .name = "App One",
                    .version = "1.0",
                    .date = "20250101",
                    .uninstall = "remove-app-one"}};
    return test::registry_text(pc);
}

class SambaSurveyTest : public SambaHostTest<SambaSurveyTest> {
  public:
    // SambaHostTest reads the tag and host_config through Suite, from outside this class, so both
    // must stay public and static.
    static constexpr const char* kFolderTag = "samba";
    static test::SambaConfig host_config() {
        test::SambaConfig config;
        config.address = kHost;
        config.users = {{kAccount, kSecret}};
        config.registry = host_registry();
        return config;
    }

  protected:
    // The Samba check comes before the base SetUp, which asserts that a server exists; without
    // Samba the test is thus skipped and not failed. A fatal failure in the base ends just the
    // base's function, hence the wrapper that stops here as well.
    void SetUp() override {
        if (const std::string why = test::why_no_samba(); !why.empty()) GTEST_SKIP() << why;
        ASSERT_NO_FATAL_FAILURE(SambaHostTest::SetUp());
        responder_ = std::make_unique<Responder>(kHost, 137, Responder::Mode::Answer,
                                                 nbns::UnitId{0x00, 0x0C, 0x29, 0x0A, 0x5B, 0x7F});
        ASSERT_TRUE(responder_->ok()) << responder_->error();
        // The ID is upper case while the registry names the user yamada, so the expected user line
        // also needs a lookup that ignores case. It prints the registry's spelling followed by
        // this row's name and position.
        folder_->with_table("ID_Table", [](dao::Recordset& rows) {
            rows.AddNew();
            rows.SetField("ID", dao::Value{std::string("YAMADA")});
            rows.SetField("name", dao::Value{std::string("山田 花子")});
            rows.SetField("Position", dao::Value{std::string("係長")});
            EXPECT_TRUE(rows.Update().ok());
        });
    }
    // Runs after a skipped or failed SetUp too, when responder_ may still be null; resetting a
    // null pointer does nothing. The teardown goes in the reverse order of SetUp.
    void TearDown() override {
        responder_.reset();
        SambaHostTest::TearDown();
    }

    std::unique_ptr<Responder> responder_;
};

TEST_F(SambaSurveyTest, SurveyReadsTheRemoteRegistryWithTheCredentialsFile) {
    const CliResult r = run_cli({"survey", kHost}, folder_->env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Samba answers CurrentVersion itself ("6.1", no product name): the short form.
    EXPECT_EQ(r.out, std::string("IPアドレス : ") + kHost +
                         "\r\nメーカー : サンバ製作所\r\nモデル : SMB-1\r\nCPU : 2400\r\n"
                         "メモリ : 1047\r\nHardDiskモデル : SAMBA DISK\r\n"
                         "OSの種類 : Windows NT 6.1 \r\n"
                         "パソコン利用者 : yamada 山田 花子 係長\r\n"
                         "1  App One 1.0 20250101  \r\n");
    EXPECT_GE(responder_->requests(), 1);

    // The same survey for programs: clock and memory are numbers, a blank is null.
    const CliResult json = run_cli({"survey", "--format", "json", kHost}, folder_->env);
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out, std::string("{\"IP_address\": \"") + kHost +
                            "\", \"maker\": \"サンバ製作所\", \"model\": \"SMB-1\", "
                            "\"central_processing_unit\": 2400, \"Memory\": 1047, "
                            "\"hard_disk_model\": \"SAMBA DISK\", "
                            "\"operating_system\": \"Windows NT 6.1 \", \"current_user\": "
                            "\"yamada\", \"name\": \"山田 花子\", \"Position\": \"係長\", "
                            "\"programs\": [\n  {\"number\": 1, \"Program_Name\": \"App One\", "
                            "\"Version\": \"1.0\", \"Install_Date\": \"20250101\", "
                            "\"Product_ID\": null}\n]}\n");
}

TEST_F(SambaSurveyTest, BatchStoresTheHostAndItsPrograms) {
    // A false update_flag marks the host as still to be surveyed; this one row is the 1 in the
    // progress lines expected below.
    folder_->with_table("System_Information", [](dao::Recordset& rows) {
        rows.AddNew();
        rows.SetField("IP_address", dao::Value{std::string(kHost)});
        rows.SetField("update_flag", dao::Value{false});
        EXPECT_TRUE(rows.Update().ok());
    });
    const CliResult r = run_cli({"batch"}, folder_->env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "0 / 1, 1 in flight\n1 / 1, 0 in flight\nstored 1, off or unreachable 0, not "
              "Windows 0, refused 0, broken 0, "
              "not stored 0\nデータ作成完了\n");

    std::map<std::string, std::string> stored;
    folder_->with_table("System_Information", [&](dao::Recordset& rows) {
        for (const char* column : {"update_flag", "Mac_Address", "Host_Name", "maker", "Memory",
                                   "central_processing_unit", "current_user", "Update_date"}) {
            // A fresh Value for each column keeps one column's result from passing for the next
            // one's.
            dao::Value v;
            rows.GetField(column, v);
            stored[column] = dao::as_text(v).value_or("<null>");
        }
    });
    EXPECT_EQ(stored["update_flag"], "True");
    EXPECT_EQ(stored["Mac_Address"], "00-0C-29-0A-5B-7F");
    // The host name and the update date depend on the machine and the day of the run, so they are
    // tested for presence and not for a fixed text.
    EXPECT_NE(stored["Host_Name"], "<null>") << "Samba serves this machine's host name";
    EXPECT_EQ(stored["maker"], "サンバ製作所");
    EXPECT_EQ(stored["Memory"], "1047");
    EXPECT_EQ(stored["central_processing_unit"], "2400");
    EXPECT_EQ(stored["current_user"], "yamada");
    EXPECT_NE(stored["Update_date"], "<null>");

    std::vector<std::string> programs;
    folder_->with_table("Application_Table", [&](dao::Recordset& rows) {
        std::int64_t n = 0;
        // The count is exact once the set has been moved to its last row. The walk then starts
        // again from the first and is bounded by n, which leaves the list empty if no program was
        // stored.
        rows.MoveLast();
        rows.RecordCount(n);
        rows.MoveFirst();
        for (std::int64_t i = 0; i < n; ++i, rows.MoveNext()) {
            dao::Value ip, name;
            rows.GetField("IP_Address", ip);
            rows.GetField("Program_Name", name);
            programs.push_back(dao::as_text(ip).value_or("") + " " +
                               dao::as_text(name).value_or(""));
        }
    });
    EXPECT_EQ(programs, std::vector<std::string>{std::string(kHost) + " App One"});
}

// Two scanners on one file in a shared folder (rollback journal), started together: each
// row is stored by one of them and its program once; the other says so and adds nothing.
// The rows are enough for one batch to be still at work when the other has started, even
// where starting a program takes longer than surveying a few rows.
TEST_F(SambaSurveyTest, TwoBatchesOnOneFileStoreEachRowOnce) {
    constexpr int kRows = 16;
    folder_->with_table("System_Information", [](dao::Recordset& rows) {
        for (int i = 0; i < kRows; ++i) {
            rows.AddNew();
            rows.SetField("IP_address", dao::Value{std::string(kHost)});
            rows.SetField("update_flag", dao::Value{false});
            EXPECT_TRUE(rows.Update().ok());
        }
    });
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(folder_->env["SANDPIPER_DATABASE"].c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    auto first =
        std::async(std::launch::async, [this] { return run_cli({"batch"}, folder_->env); });
    const CliResult second = run_cli({"batch"}, folder_->env);
    const CliResult one = first.get();

    int stored = 0, elsewhere = 0;
    for (const CliResult* r : {&one, &second}) {
        EXPECT_EQ(r->status, 0) << r->err;
        const std::string tally = "\nstored ";
        const std::size_t at = r->err.rfind(tally);
        ASSERT_NE(at, std::string::npos) << r->err;
        stored += std::stoi(r->err.substr(at + tally.size()));
        std::size_t line = 0;
        while ((line = r->err.find(std::string(kHost) + ": stored by another run; nothing added\n",
                                   line)) != std::string::npos) {
            ++elsewhere;
            ++line;
        }
    }
    EXPECT_EQ(stored, kRows);
    EXPECT_GT(elsewhere, 0) << "the two batches never surveyed a row at the same time";
    std::int64_t programs = 0;
    folder_->with_table("Application_Table", [&](dao::Recordset& rows) {
        rows.MoveLast();
        rows.RecordCount(programs);
    });
    EXPECT_EQ(programs, kRows) << "one App One for each row";
    int surveyed = 0;
    folder_->with_table("System_Information", [&](dao::Recordset& rows) {
        for (int i = 0; i < kRows; ++i, rows.MoveNext()) {
            dao::Value flag;
            rows.GetField("update_flag", flag);
            surveyed += dao::as_text(flag).value_or("") == "True";
        }
    });
    EXPECT_EQ(surveyed, kRows);
}

// SetUp leaves the file at mode 0600 and has already run init-db with it. Mode 0644 lets the group
// and others read it, which alone must make the survey end with status 1.
TEST_F(SambaSurveyTest, CredentialsFileOthersCanReadIsRefusedWithAReason) {
    ::chmod(folder_->env["SANDPIPER_CREDENTIALS"].c_str(), 0644);
    const CliResult r = run_cli({"survey", kHost}, folder_->env);
    EXPECT_EQ(r.status, 1);
    // The host and its reason first, then the run's own message.
    EXPECT_TRUE(r.err.starts_with(std::string(kHost) +
                                  ": no operator account: refusing the credentials file"))
        << r.err;
    EXPECT_TRUE(r.err.ends_with(
        "\nドメインのadminユーザーが削除されているか、または実行権限がありません\n"))
        << r.err;
    EXPECT_EQ(r.err.find(kSecret), std::string::npos) << "the password is never shown";
}

}  // namespace
}  // namespace sandpiper::testing
