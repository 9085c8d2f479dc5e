#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/Dao.h"
#include "tests/cli/CliProcess.h"
#include "tests/cli/SurveyFolder.h"
#include "tests/nbns/Responder.h"
#include "tests/support/DelayRelay.h"
#include "tests/support/pc/TestPc.h"
#include "tests/support/samba/SambaServer.h"

namespace sandpiper::testing {
namespace {

// One Samba server stands behind every host of the batch; each host is a relay of its own
// on an address of its own, passing the bytes on at once, two seconds late, or not at all
// from some point of the session on.
constexpr const char* kNeighbourServer = "127.0.67.1";
constexpr const char* kNeighbourAccount = "sp_cli_neighbour";
constexpr const char* kNeighbourSecret = "Plover-73-Harbour";
constexpr const char* kNeighbourSlow = "127.0.67.20";
constexpr const char* kNeighbourSilentAfterLogon = "127.0.67.21";
constexpr const char* kNeighbourSilentAtFirstCall = "127.0.67.22";
// Each faulty host's whole survey may take this long: the healthy ones need a fraction of it.
constexpr const char* kNeighbourHostTimeout = "8";

std::vector<std::string> healthy_hosts() {
    std::vector<std::string> hosts;
    for (int i = 10; i < 18; ++i) hosts.push_back("127.0.67." + std::to_string(i));
    return hosts;
}

std::string neighbour_registry() {
    test::TestPc pc;
    pc.user = "tanaka";
    pc.mhz = 2560;
    for (int i = 0; i < 12; ++i) {
        const std::string n = std::to_string(i);
        pc.programs.push_back({.key = "Tool" + n,
                               .name = "Tool " + n,
                               .version = "3." + n,
                               .uninstall = "remove-" + n});
    }
    return test::registry_text(pc);
}

class SlowNeighbourBatchTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!test::why_no_samba().empty()) return;
        test::SambaConfig config;
        config.address = kNeighbourServer;
        config.users = {{kNeighbourAccount, kNeighbourSecret}};
        config.registry = neighbour_registry();
        server_ = test::SambaServer::start(config, start_error_);
    }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        if (const std::string why = test::why_no_samba(); !why.empty()) GTEST_SKIP() << why;
        ASSERT_NE(server_, nullptr) << start_error_;
        using test::DelayRelay;
        const DelayRelay::Delay none{0};
        const DelayRelay::Delay slow = std::chrono::seconds(2);
        auto add = [this, none](const std::string& host, DelayRelay::Delay to_client,
                                DelayRelay::Silence silence) {
            relays_.push_back(std::make_unique<DelayRelay>(
                host, kNeighbourServer, std::vector<int>{445, 139}, none, to_client, silence));
            ASSERT_TRUE(relays_.back()->ok()) << host;
            responders_.push_back(std::make_unique<Responder>(
                host, 137, Responder::Mode::Answer,
                nbns::UnitId{0x00, 0x0C, 0x29, 0x44, 0x55,
                             static_cast<std::uint8_t>(responders_.size())}));
            ASSERT_TRUE(responders_.back()->ok()) << responders_.back()->error();
        };
        for (const std::string& host : healthy_hosts())
            ASSERT_NO_FATAL_FAILURE(add(host, none, {}));
        ASSERT_NO_FATAL_FAILURE(add(kNeighbourSlow, slow, {}));
        // SMB2 TREE_CONNECT (3): the session is set up, and then nothing more is answered.
        ASSERT_NO_FATAL_FAILURE(add(kNeighbourSilentAfterLogon, none, {0x0003, 1}));
        // The second SMB2 IOCTL (0x000B): the winreg bind is answered, its first call is not.
        ASSERT_NO_FATAL_FAILURE(add(kNeighbourSilentAtFirstCall, none, {0x000B, 2}));
    }
    void TearDown() override {
        relays_.clear();
        responders_.clear();
    }

    // The update flag and the number of stored programs of each address.
    static std::map<std::string, std::pair<std::string, int>> stored(SurveyFolder& folder) {
        std::map<std::string, std::pair<std::string, int>> out;
        auto each_row = [&folder](const char* table,
                                  const std::function<void(dao::Recordset&)>& f) {
            folder.with_table(table, [&f](dao::Recordset& rows) {
                std::int64_t n = 0;
                rows.MoveLast();
                rows.RecordCount(n);
                rows.MoveFirst();
                for (std::int64_t i = 0; i < n; ++i, rows.MoveNext()) f(rows);
            });
        };
        each_row("System_Information", [&out](dao::Recordset& rows) {
            dao::Value ip, flag;
            rows.GetField("IP_address", ip);
            rows.GetField("update_flag", flag);
            out[dao::as_text(ip).value_or("")].first = dao::as_text(flag).value_or("<null>");
        });
        each_row("Application_Table", [&out](dao::Recordset& rows) {
            dao::Value ip;
            rows.GetField("IP_Address", ip);
            ++out[dao::as_text(ip).value_or("")].second;
        });
        return out;
    }

    static inline std::unique_ptr<test::SambaServer> server_;
    static inline std::string start_error_;
    std::vector<std::unique_ptr<test::DelayRelay>> relays_;
    std::vector<std::unique_ptr<Responder>> responders_;
};

// A host that answers slowly, or stops answering part-way, costs its own deadline and no
// more: the healthy hosts surveyed beside it are all stored, with and without read-ahead.
TEST_F(SlowNeighbourBatchTest, SlowAndSilentHostsLeaveTheHealthyOnesStored) {
    for (const char* read_ahead : {"on", "off"}) {
        SCOPED_TRACE(std::string("read-ahead ") + read_ahead);
        SurveyFolder folder{std::string("neighbour-") + read_ahead, kNeighbourAccount,
                            kNeighbourSecret};
        ASSERT_TRUE(folder.ready());
        folder.env["SANDPIPER_READ_AHEAD"] = read_ahead;
        folder.env["SANDPIPER_HOST_TIMEOUT"] = kNeighbourHostTimeout;
        std::vector<std::string> hosts = {kNeighbourSlow, kNeighbourSilentAfterLogon,
                                          kNeighbourSilentAtFirstCall};
        for (const std::string& host : healthy_hosts()) hosts.push_back(host);
        folder.with_table("System_Information", [&hosts](dao::Recordset& rows) {
            for (const std::string& host : hosts) {
                rows.AddNew();
                rows.SetField("IP_address", dao::Value{host});
                rows.SetField("update_flag", dao::Value{false});
                EXPECT_TRUE(rows.Update().ok());
            }
        });
        const CliResult r = run_cli({"batch", "--jobs", "16"}, folder.env);
        EXPECT_EQ(r.status, 1) << r.err;
        const auto rows = stored(folder);
        for (const std::string& host : healthy_hosts()) {
            EXPECT_EQ(rows.at(host), std::make_pair(std::string("True"), 12)) << host << "\n"
                                                                              << r.err;
            EXPECT_EQ(r.err.find(host + ":"), std::string::npos) << r.err;
        }
        for (const char* host :
             {kNeighbourSlow, kNeighbourSilentAfterLogon, kNeighbourSilentAtFirstCall}) {
            EXPECT_EQ(rows.at(host), std::make_pair(std::string("False"), 0)) << host;
            EXPECT_NE(r.err.find(std::string(host) + ": "), std::string::npos) << host << "\n"
                                                                               << r.err;
        }
        EXPECT_NE(r.err.find("stored 8,"), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace sandpiper::testing
