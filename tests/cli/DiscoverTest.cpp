// `sandpiper-cli discover` in the test program's own network namespace: a small block with
// two Samba hosts (one without NetBIOS), name-service responders and a host that is not
// Windows, and responders beside the block that it must never reach.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "db/Dao.h"
#include "tests/cli/CliProcess.h"
#include "tests/cli/SambaHostTest.h"
#include "tests/nbns/Responder.h"
#include "tests/support/TcpListener.h"
#include "tests/support/samba/SambaServer.h"

namespace sandpiper::testing {
namespace {

constexpr const char* kBlock = "127.0.163.0/29";    // 127.0.163.1 to 127.0.163.6
constexpr const char* kWindowsPc = "127.0.163.1";   // Samba, and a PC's NetBIOS answer
constexpr const char* kNetbiosOff = "127.0.163.2";  // Samba on port 445 alone, no NetBIOS
constexpr const char* kPrinter = "127.0.163.3";     // NetBIOS alone
constexpr const char* kLinuxBox = "127.0.163.4";    // port 139, and nmbd's all-zero unit ID
constexpr std::uint16_t kUnique = 0x0400;           // an active unique name, B node
constexpr std::uint16_t kGroup = 0x8400;

class DiscoverTest : public SambaHostTest<DiscoverTest> {
  public:
    static constexpr const char* kFolderTag = "discover";
    static test::SambaConfig host_config(const char* address = kWindowsPc) {
        test::SambaConfig config;
        config.address = address;
        config.users = {{"sp_discover_user", "Dunlin-42-Marsh"}};
        config.registry =
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon]\n"
            "\"DefaultUserName\"=\"tanaka\"\n\n";
        return config;
    }
    static void SetUpTestSuite() {
        SambaHostTest::SetUpTestSuite();
        test::SambaConfig config = host_config(kNetbiosOff);
        config.ports = {445};
        config.extra_global = {"disable netbios = yes"};
        netbios_off_ = test::SambaServer::start(config, netbios_off_error_);
    }
    static void TearDownTestSuite() {
        netbios_off_.reset();
        SambaHostTest::TearDownTestSuite();
    }

  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SambaHostTest::SetUp());
        ASSERT_NE(netbios_off_, nullptr) << netbios_off_error_;
        if (::geteuid() != 0) GTEST_SKIP() << "port 137 needs root";
        answer(
            kWindowsPc, {0x52, 0x54, 0x00, 0xA1, 0xB2, 0xC3},
            {Responder::name("SAMBAPC", 0x00, kUnique), Responder::name("OFFICE", 0x00, kGroup)});
        answer(
            kPrinter, {0x00, 0x0C, 0x29, 0x0A, 0x5B, 0x7F},
            {Responder::name("OFFICE", 0x00, kGroup), Responder::name("PRINTER", 0x00, kUnique)});
        answer(kLinuxBox, {}, {Responder::name("LINUXBOX", 0x00, kUnique)});
        linux_box_ = std::make_unique<test::TcpListener>(kLinuxBox, 139, 64);
        ASSERT_TRUE(linux_box_->ok());
        // The block's own address, its broadcast address and the next address past it.
        for (const char* outside : {"127.0.163.0", "127.0.163.7", "127.0.163.8"})
            answer(outside, {0x52, 0x54, 0x00, 0, 0, 9}, {Responder::name("OUTSIDE", 0, kUnique)});
    }

    void answer(const char* address, nbns::UnitId unit_id, std::vector<nbns::NodeName> names) {
        responders_.push_back(std::make_unique<Responder>(address, 137, Responder::Mode::Answer,
                                                          unit_id, std::move(names)));
        ASSERT_TRUE(responders_.back()->ok()) << responders_.back()->error();
    }

    std::vector<std::string> inventory() {
        std::vector<std::string> out;
        folder_->with_table("System_Information", [&out](dao::Recordset& rows) {
            for (auto status = rows.MoveFirst(); status; status = rows.MoveNext()) {
                dao::Value address, flag;
                if (!rows.GetField("IP_address", address)) break;
                rows.GetField("update_flag", flag);
                out.push_back(*dao::as_text(address) + " " + dao::as_text(flag).value_or("Null"));
            }
        });
        return out;
    }

    static inline std::unique_ptr<test::SambaServer> netbios_off_;
    static inline std::string netbios_off_error_;
    std::vector<std::unique_ptr<Responder>> responders_;
    std::unique_ptr<test::TcpListener> linux_box_;
};

constexpr const char* kSwept =
    "127.0.163.1      SAMBAPC          52-54-00-A1-B2-C3  SMB 139,445\n"
    "127.0.163.2      -                -                  SMB 445\n"
    "127.0.163.3      PRINTER          00-0C-29-0A-5B-7F  SMB no\n"
    "127.0.163.4      LINUXBOX         00-00-00-00-00-00  SMB 139\n";

TEST_F(DiscoverTest, PrintsWhatAnswersWithinTheBlockAlone) {
    const CliResult r = run_cli({"discover", kBlock}, folder_->env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kSwept);
    EXPECT_TRUE(r.err.starts_with("swept 6 addresses in ")) << r.err;
    EXPECT_TRUE(r.err.ends_with(" s: 4 answered, 2 Windows PCs\n")) << r.err;
    for (std::size_t i = 0; i < 3; ++i) EXPECT_GE(responders_[i]->requests(), 1) << i;
    for (std::size_t i = 3; i < responders_.size(); ++i)
        EXPECT_EQ(responders_[i]->requests(), 0) << "a query went beyond the block";
    EXPECT_TRUE(inventory().empty());
}

TEST_F(DiscoverTest, AddPutsTheWindowsPcsInTheInventoryForTheBatch) {
    CliResult r = run_cli({"discover", "--add", "--rate", "20", kBlock}, folder_->env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kSwept);
    EXPECT_TRUE(r.err.ends_with(" s: 4 answered, 2 Windows PCs\nadded 2 hosts as pending\n"))
        << r.err;
    EXPECT_EQ(inventory(), (std::vector<std::string>{"127.0.163.1 False", "127.0.163.2 False"}));
    r = run_cli({"discover", "--add", "127.0.163.1-127.0.163.4"}, folder_->env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.ends_with(
        "added 0 hosts as pending\nalready in the inventory, not added again: 127.0.163.1, "
        "127.0.163.2\n"))
        << r.err;
    // The hosts found are hosts the batch surveys.
    r = run_cli({"batch"}, folder_->env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(inventory(), (std::vector<std::string>{"127.0.163.1 True", "127.0.163.2 True"}));
}

}  // namespace
}  // namespace sandpiper::testing
