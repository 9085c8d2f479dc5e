#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/Dao.h"
#include "tests/cli/CliProcess.h"
#include "tests/cli/SurveyFolder.h"
#include "tests/nbns/Responder.h"
#include "tests/support/pc/TestPc.h"
#include "tests/support/samba/SambaServer.h"

namespace sandpiper::testing {
namespace {

// The same survey and the same batch with read-ahead on and off must come out byte for byte
// alike: the read-ahead changes only how the answers travel.
constexpr const char* kAheadHost = "127.0.66.9";
constexpr const char* kAheadAccount = "sp_cli_ahead";
constexpr const char* kAheadSecret = "Kestrel-58-Window";
// A tree with what a read ahead of need could get wrong: values absent in every pattern,
// names at the 1,024-byte buffer's edge and past what the read-ahead asks for, a DWORD
// version, nested keys three deep, a product found through the product-ID table, a key
// that refuses us, and a non-ASCII name.
std::string ahead_registry() {
    test::TestPc pc;
    pc.user = "suzuki";
    pc.mhz = 3000;
    pc.wbem_oem = "Ahead Works";
    pc.wbem_product = "RA-2";
    pc.keys = {{"SOFTWARE\\Microsoft\\Office\\10.0\\Registration\\OfficeXP",
                {test::PcValue::text("ProductID", "54321-640-0000016-17001")}}};
    for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(i);
        test::Program p{.key = "Program" + n};
        if (i % 4 != 3) p.name = "Program " + n;
        if (i % 3 != 2) p.version = "2." + n;
        if (i % 5 != 4) p.date = "2023" + std::to_string(1001 + i);
        if (i % 6 == 0) p.product_id = "00" + n + "-OEM";
        if (i % 7 != 6) p.uninstall = "remove-" + n;
        pc.programs.push_back(p);
    }
    // Name data of 1,023, 1,024, 1,025 and 2,049 bytes with the terminator.
    for (const int length : {1022, 1023, 1024, 2048})
        pc.programs.push_back({.key = "Long" + std::to_string(length),
                               .name = std::string(static_cast<std::size_t>(length), 'L'),
                               .uninstall = "remove-long"});
    pc.programs.push_back({.key = "DwordVersion",
                           .name = "Dword Tool",
                           .uninstall = "remove-dword",
                           .more = {test::PcValue::dword("DisplayVersion", 0x00010002)}});
    test::Program part_a{.key = "PartA", .name = "Part A", .uninstall = "remove-a"};
    part_a.children = {{.key = "Deep", .name = "Deep Part", .uninstall = "remove-deep"}};
    pc.programs.push_back({.key = "Suite",
                           .name = "Suite",
                           .uninstall = "remove-suite",
                           .children = {part_a, {.key = "PartB", .name = "Part B"}}});
    pc.programs.push_back({.key = "OfficeXP",
                           .name = "Microsoft Office XP Professional",
                           .version = "10.0",
                           .uninstall = "remove-office"});
    pc.programs.push_back({.key = "Locked", .name = "Locked Away", .uninstall = "remove-x"});
    pc.programs.push_back({.key = "Nihongo", .name = "日本語ツール", .uninstall = "削除"});
    return test::registry_text(pc);
}

class ReadAheadSurveyTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        test::SambaConfig config;
        config.address = kAheadHost;
        config.users = {{kAheadAccount, kAheadSecret}};
        config.registry = ahead_registry();
        // Only SYSTEM may open the entry: our account is refused.
        config.security = {{std::string("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\"
                                        "Uninstall\\Locked"),
                            "O:SYG:SYD:(A;;RPWPCCDCLCRCWOWDSDSW;;;SY)"}};
        std::string error;
        server_ = test::SambaServer::start(config, error).release();
        start_error_ = error;
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(server_, nullptr) << start_error_;
        responder_ = std::make_unique<Responder>(kAheadHost, 137, Responder::Mode::Answer,
                                                 nbns::UnitId{0x00, 0x0C, 0x29, 0x1B, 0x2C, 0x3D});
        ASSERT_TRUE(responder_->ok()) << responder_->error();
        for (auto* folder : {&off_, &on_}) {
            *folder = std::make_unique<SurveyFolder>(folder == &off_ ? "ahead-off" : "ahead-on",
                                                     kAheadAccount, kAheadSecret);
            ASSERT_TRUE((*folder)->ready());
            (*folder)->env["SANDPIPER_READ_AHEAD"] = folder == &off_ ? "off" : "on";
        }
    }
    void TearDown() override {
        off_.reset();
        on_.reset();
        responder_.reset();
    }

    static test::SambaServer* server_;
    static std::string start_error_;
    std::unique_ptr<Responder> responder_;
    // One folder, with its own database, for each mode.
    std::unique_ptr<SurveyFolder> off_, on_;
};

test::SambaServer* ReadAheadSurveyTest::server_ = nullptr;
std::string ReadAheadSurveyTest::start_error_;

TEST_F(ReadAheadSurveyTest, SurveySummaryIsTheSameWithAndWithoutReadAhead) {
    const CliResult off = run_cli({"survey", kAheadHost}, off_->env);
    const CliResult on = run_cli({"survey", kAheadHost}, on_->env);
    EXPECT_EQ(on.status, off.status);
    EXPECT_EQ(on.err, off.err);
    EXPECT_EQ(on.out, off.out);
    // The comparison is over a real listing: nested, long, DWORD, table and Japanese rows.
    for (const char* shown : {"Program 12", "Deep Part", "Dword Tool", "54321-640-0000016-17001",
                              "日本語ツール", "LLLLLLLLLL"})
        EXPECT_NE(off.out.find(shown), std::string::npos) << shown << "\n" << off.out;
}

// The read-ahead's parallel pipes and its multiple-value reads under every dialect, and
// with signing or encryption required: the survey comes out as the direct one does.
TEST_F(ReadAheadSurveyTest, SurveyIsTheSameWithAndWithoutReadAheadOnEveryDialect) {
    struct Variant {
        const char* name;
        const char* address;
        const char* global;
    };
    const Variant variants[] = {
        {"2.0.2", "127.0.66.20", "server max protocol = SMB2_02"},
        {"2.1", "127.0.66.21", "server max protocol = SMB2_10"},
        {"3.0", "127.0.66.22", "server max protocol = SMB3_00"},
        {"3.0.2", "127.0.66.23", "server max protocol = SMB3_02"},
        {"3.1.1 signed", "127.0.66.24", "server signing = mandatory"},
        {"3.1.1 encrypted", "127.0.66.25", "server smb encrypt = required"},
        {"3.0 encrypted", "127.0.66.26",
         "server max protocol = SMB3_00\nserver smb encrypt = required"},
    };
    for (const auto& v : variants) {
        SCOPED_TRACE(v.name);
        test::SambaConfig config;
        config.address = v.address;
        config.users = {{kAheadAccount, kAheadSecret}};
        config.registry = ahead_registry();
        for (std::string_view lines = v.global; !lines.empty();) {
            const std::size_t end = std::min(lines.find('\n'), lines.size());
            config.extra_global.emplace_back(lines.substr(0, end));
            lines.remove_prefix(std::min(end + 1, lines.size()));
        }
        std::string error;
        const auto server = test::SambaServer::start(config, error);
        ASSERT_NE(server, nullptr) << error;
        Responder responder{v.address, 137, Responder::Mode::Answer,
                            nbns::UnitId{0x00, 0x0C, 0x29, 0x1B, 0x2C, 0x3E}};
        ASSERT_TRUE(responder.ok()) << responder.error();
        const CliResult off = run_cli({"survey", v.address}, off_->env);
        const CliResult on = run_cli({"survey", v.address}, on_->env);
        EXPECT_EQ(on.status, off.status);
        EXPECT_EQ(on.err, off.err);
        EXPECT_EQ(on.out, off.out);
        EXPECT_NE(off.out.find("Deep Part"), std::string::npos) << off.out << off.err;
    }
}

TEST_F(ReadAheadSurveyTest, BatchRowsAreTheSameWithAndWithoutReadAhead) {
    std::string exported[2];
    int i = 0;
    for (SurveyFolder* folder : {off_.get(), on_.get()}) {
        folder->with_table("System_Information", [](dao::Recordset& rows) {
            rows.AddNew();
            rows.SetField("IP_address", dao::Value{std::string(kAheadHost)});
            rows.SetField("update_flag", dao::Value{false});
            EXPECT_TRUE(rows.Update().ok());
        });
        const CliResult batch = run_cli({"batch"}, folder->env);
        EXPECT_EQ(batch.status, 0) << folder->env["SANDPIPER_READ_AHEAD"] << ": " << batch.err;
        const CliResult out = run_cli({"export", "--format", "json"}, folder->env);
        ASSERT_EQ(out.status, 0) << out.err;
        exported[i++] = out.out;
    }
    EXPECT_EQ(exported[1], exported[0]);
    EXPECT_NE(exported[0].find("Deep Part"), std::string::npos) << exported[0];
    EXPECT_NE(exported[0].find("Dword Tool"), std::string::npos) << exported[0];
}

}  // namespace
}  // namespace sandpiper::testing
