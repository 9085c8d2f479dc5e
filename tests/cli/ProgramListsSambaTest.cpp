#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/Dao.h"
#include "tests/cli/CliProcess.h"
#include "tests/cli/SambaHostTest.h"
#include "tests/nbns/Responder.h"
#include "tests/support/pc/TestPc.h"
#include "tests/support/samba/SambaServer.h"

namespace sandpiper::testing {
namespace {

// PCs whose native Uninstall key gives no program while their 32-bit or user lists do, and
// whose OemInfo values were left one blank by an older set-up (no BIOS key to stand in).
constexpr const char* kListsAccount = "sp_cli_lists";
constexpr const char* kListsSecret = "Plover-17-Harbour";
constexpr const char* kListsUserHive = "S-1-5-21-4101-4102-4103-1001";

const test::Program kWowProgram{.key = "Tool32",
                                .name = "Tool 32-bit",
                                .version = "3.2",
                                .date = "20240301",
                                .uninstall = "remove-tool"};

std::vector<std::string> summary_lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        out.push_back(text.substr(start, end - start));
    return out;
}

template <typename Suite>
class ListsHostTest : public SambaHostTest<Suite> {
  protected:
    using Base = SambaHostTest<Suite>;

    void SetUp() override {
        if (const std::string why = test::why_no_samba(); !why.empty()) GTEST_SKIP() << why;
        ASSERT_NO_FATAL_FAILURE(Base::SetUp());
        responder_ = std::make_unique<Responder>(Suite::kHost, 137, Responder::Mode::Answer,
                                                 nbns::UnitId{0x00, 0x0C, 0x29, 0x41, 0x02, 0x03});
        ASSERT_TRUE(responder_->ok()) << responder_->error();
    }
    void TearDown() override {
        responder_.reset();
        Base::TearDown();
    }

    // The PC: its user, the blank OemInfo values and its user's own program; `native_key`
    // says whether its native Uninstall key is there (without entries), `wow` holds its 32-bit
    // programs.
    static test::SambaConfig config(bool native_key, std::vector<test::Program> wow) {
        test::TestPc pc;
        pc.label = "lists";
        pc.user = "sato";
        pc.wbem_oem = pc.ini_oem = pc.wbem_product = " ";
        pc.uninstall_key = native_key;
        pc.wow_programs = std::move(wow);
        pc.user_hives = {{kListsUserHive,
                          {{.key = "UserApp",
                            .name = "User App",
                            .version = "0.9",
                            .uninstall = "remove-user-app"}}}};
        test::SambaConfig host;
        host.address = Suite::kHost;
        host.users = {{kListsAccount, kListsSecret}};
        host.registry = test::registry_text(pc);
        return host;
    }

    // The survey's summary lines after the facts, and its maker and model lines.
    void expect_survey(const std::vector<std::string>& programs) {
        const CliResult r = run_cli({"survey", Suite::kHost}, this->folder_->env);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::vector<std::string> got = summary_lines(r.out);
        ASSERT_EQ(got.size(), 8 + programs.size()) << r.out;
        EXPECT_EQ(got[1], "メーカー :  ");
        EXPECT_EQ(got[2], "モデル :  ");
        EXPECT_EQ(got[7].substr(0, std::string("パソコン利用者 : sato").size()),
                  "パソコン利用者 : sato");
        EXPECT_EQ(std::vector<std::string>(got.begin() + 8, got.end()), programs);
    }

    // A batch over the host's row, which an earlier cycle left with another maker and model:
    // the facts replace them, blanks included, and every list read is stored.
    void expect_batch(const std::vector<std::string>& programs) {
        this->folder_->with_table("System_Information", [](dao::Recordset& rows) {
            rows.AddNew();
            rows.SetField("IP_address", dao::Value{std::string(Suite::kHost)});
            rows.SetField("maker", dao::Value{std::string("Old Maker")});
            rows.SetField("model", dao::Value{std::string("Old Model")});
            rows.SetField("update_flag", dao::Value{false});
            EXPECT_TRUE(rows.Update().ok());
        });
        const CliResult r = run_cli({"batch"}, this->folder_->env);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("\nstored 1, "), std::string::npos) << r.err;

        std::map<std::string, std::string> stored;
        this->folder_->with_table("System_Information", [&](dao::Recordset& rows) {
            for (const char* column : {"update_flag", "maker", "model", "current_user"}) {
                dao::Value v;
                rows.GetField(column, v);
                stored[column] = dao::as_text(v).value_or("<null>");
            }
        });
        EXPECT_EQ(stored["update_flag"], "True");
        EXPECT_EQ(stored["maker"], " ");
        EXPECT_EQ(stored["model"], " ");
        EXPECT_EQ(stored["current_user"], "sato");

        std::vector<std::string> names;
        this->folder_->with_table("Application_Table", [&](dao::Recordset& rows) {
            std::int64_t n = 0;
            rows.MoveLast();
            rows.RecordCount(n);
            rows.MoveFirst();
            for (std::int64_t i = 0; i < n; ++i, rows.MoveNext()) {
                dao::Value name;
                rows.GetField("Program_Name", name);
                names.push_back(dao::as_text(name).value_or("<null>"));
            }
        });
        EXPECT_EQ(names, programs);
    }

    std::unique_ptr<Responder> responder_;
};

// A 64-bit PC whose native Uninstall key is there but empty.
class EmptyNativeListTest : public ListsHostTest<EmptyNativeListTest> {
  public:
    static constexpr const char* kHost = "127.0.66.73";
    static constexpr const char* kFolderTag = "empty-native";
    static test::SambaConfig host_config() { return config(true, {kWowProgram}); }
};

// A PC without a native Uninstall key whose user hive holds a program.
class NoNativeListTest : public ListsHostTest<NoNativeListTest> {
  public:
    static constexpr const char* kHost = "127.0.66.74";
    static constexpr const char* kFolderTag = "no-native";
    static test::SambaConfig host_config() { return config(false, {}); }
};

TEST_F(EmptyNativeListTest, SurveyListsThe32BitAndUserProgramsAndKeepsTheBlankMaker) {
    expect_survey({"1  Tool 32-bit 3.2 20240301  ", "2  User App 0.9    "});
}

TEST_F(EmptyNativeListTest, BatchStoresThe32BitAndUserProgramsAndTheBlankMaker) {
    expect_batch({"Tool 32-bit", "User App"});
}

TEST_F(NoNativeListTest, SurveyAndBatchTakeTheUserProgram) {
    expect_survey({"1  User App 0.9    "});
    expect_batch({"User App"});
}

}  // namespace
}  // namespace sandpiper::testing
