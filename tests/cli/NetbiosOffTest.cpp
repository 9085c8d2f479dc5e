#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "db/Dao.h"
#include "tests/cli/CliProcess.h"
#include "tests/cli/SambaHostTest.h"
#include "tests/nbns/Responder.h"
#include "tests/support/pc/TestPc.h"
#include "tests/support/samba/SambaServer.h"

namespace sandpiper::testing {
namespace {

// A PC with NetBIOS over TCP/IP turned off: SMB on port 445 alone, nothing on port 139 and
// nobody answering node status on UDP 137.
constexpr const char* kNetbiosOffHost = "127.0.161.1";
constexpr const char* kNetbiosOffAccount = "sp_nonb_user";
constexpr const char* kNetbiosOffSecret = "Plover-19-Quay";
constexpr const char* kNotReachable = "電源が入っていないか、通信ができない状況です\n";
constexpr const char* kNotWindows = "対象はWINDOWSのパソコンではありませんでした。\n";

class NetbiosOffTest : public SambaHostTest<NetbiosOffTest> {
  public:
    static constexpr const char* kFolderTag = "nonb";
    static test::SambaConfig host_config() {
        test::SambaConfig config;
        config.address = kNetbiosOffHost;
        config.users = {{kNetbiosOffAccount, kNetbiosOffSecret}};
        config.ports = {445};
        config.extra_global = {"disable netbios = yes"};
        test::TestPc pc;
        pc.user = "suzuki";
        pc.programs = {
            {.key = "AppOne", .name = "App One", .version = "1.0", .uninstall = "remove-app-one"}};
        config.registry = test::registry_text(pc);
        return config;
    }
};

TEST_F(NetbiosOffTest, SurveyGoesOnOverPort445) {
    const CliResult r = run_cli({"survey", kNetbiosOffHost}, folder_->env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.starts_with(std::string("IPアドレス : ") + kNetbiosOffHost + "\r\n"))
        << r.out;
    EXPECT_NE(r.out.find("パソコン利用者 : suzuki"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1  App One 1.0"), std::string::npos) << r.out;
}

TEST_F(NetbiosOffTest, NetbiosRequiredKeepsTheOldTests) {
    folder_->env["SANDPIPER_NETBIOS"] = "required";
    const CliResult r = run_cli({"survey", kNetbiosOffHost}, folder_->env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(kNetbiosOffHost) +
                         ": no answer on TCP port 139 (off or unreachable)\n" + kNotReachable);
}

TEST_F(NetbiosOffTest, SettingsWithAnotherValueAreReportedAndNotTaken) {
    folder_->env["SANDPIPER_NETBIOS"] = "yes";
    folder_->env["SANDPIPER_REMOTE_REGISTRY"] = "on";
    const CliResult r = run_cli({"survey", kNetbiosOffHost}, folder_->env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "sandpiper: SANDPIPER_REMOTE_REGISTRY=on is not \"enable\"; a disabled Remote "
              "Registry service is left disabled\n"
              "sandpiper: SANDPIPER_NETBIOS=yes is not \"required\"; PCs without NetBIOS are "
              "reached on port 445\n");
}

TEST_F(NetbiosOffTest, AllZeroNodeStatusAnswerIsStillNotAWindowsPc) {
    Responder responder(kNetbiosOffHost, 137, Responder::Mode::Answer, nbns::UnitId{});
    ASSERT_TRUE(responder.ok()) << responder.error();
    const CliResult r = run_cli({"survey", kNetbiosOffHost}, folder_->env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(kNetbiosOffHost) +
                         ": no NetBIOS adapter address (not a Windows PC)\n" + kNotWindows);
    EXPECT_GE(responder.requests(), 1);
}

TEST_F(NetbiosOffTest, BatchStoresTheHostAndLeavesItsAdapterAddressAsItWas) {
    folder_->with_table("System_Information", [](dao::Recordset& rows) {
        rows.AddNew();
        rows.SetField("IP_address", dao::Value{std::string(kNetbiosOffHost)});
        rows.SetField("Mac_Address", dao::Value{std::string("00-11-22-33-44-55")});
        rows.SetField("update_flag", dao::Value{false});
        EXPECT_TRUE(rows.Update().ok());
    });
    const CliResult r = run_cli({"batch"}, folder_->env);
    EXPECT_EQ(r.status, 0) << r.err;
    folder_->with_table("System_Information", [](dao::Recordset& rows) {
        dao::Value flag, mac, user;
        rows.GetField("update_flag", flag);
        rows.GetField("Mac_Address", mac);
        rows.GetField("current_user", user);
        EXPECT_EQ(dao::as_text(flag).value_or(""), "True");
        EXPECT_EQ(dao::as_text(mac).value_or(""), "00-11-22-33-44-55");
        EXPECT_EQ(dao::as_text(user).value_or(""), "suzuki");
    });
}

}  // namespace
}  // namespace sandpiper::testing
