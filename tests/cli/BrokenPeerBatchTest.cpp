#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "db/Dao.h"
#include "tests/cli/CliProcess.h"
#include "tests/cli/SurveyFolder.h"
#include "tests/nbns/Responder.h"
#include "tests/support/TcpListener.h"

namespace sandpiper::testing {
namespace {

// A host that takes TCP connections on ports 445 and 139 and then, before any logon, either
// says nothing at all or answers every connection with the same bytes, whatever it is sent.
// Each connection is held open until the client closes it.
class ScriptedPeer {
  public:
    ScriptedPeer(const char* address, std::string reply)
        : reply_(std::move(reply)), smb_(address, 445), netbios_(address, 139) {
        if (::pipe(stop_) != 0 || !smb_.ok() || !netbios_.ok()) return;
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedPeer() {
        if (thread_.joinable()) {
            const char bye = 0;
            (void)!::write(stop_[1], &bye, 1);
            thread_.join();
        }
        for (const int fd : stop_)
            if (fd >= 0) ::close(fd);
    }
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    bool ok() const { return thread_.joinable(); }

  private:
    void serve() {
        std::vector<int> clients;
        for (;;) {
            std::vector<pollfd> fds = {
                {stop_[0], POLLIN, 0}, {smb_.fd(), POLLIN, 0}, {netbios_.fd(), POLLIN, 0}};
            for (const int c : clients) fds.push_back({c, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0) break;
            if (fds[0].revents != 0) break;
            for (std::size_t i = 1; i < 3; ++i) {
                if ((fds[i].revents & POLLIN) == 0) continue;
                const int c = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                if (!reply_.empty()) (void)!::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
                clients.push_back(c);
            }
            for (std::size_t i = 3; i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                char sink[4096];
                if (::read(fds[i].fd, sink, sizeof sink) > 0) continue;
                ::close(fds[i].fd);
                clients.erase(std::find(clients.begin(), clients.end(), fds[i].fd));
            }
        }
        for (const int c : clients) ::close(c);
    }

    std::string reply_;
    test::TcpListener smb_, netbios_;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

struct Peer {
    const char* address;
    std::string reply;
    const char* reason;  // what the operator is told of it
};

const Peer kPeers[] = {
    {"127.0.67.1", "", "no reply within the host deadline of 2 s"},
    // Text where a session packet belongs: its first byte is no NetBIOS session type.
    {"127.0.67.2", "HTTP/1.1 400 Bad Request\r\n\r\n",
     "malformed reply (not an SMB session packet)"},
    // A well-framed session message (type 0x00, length 8) whose payload is not SMB2.
    {"127.0.67.3", std::string("\x00\x00\x00\x08GARBAGE!", 12), "malformed reply to negotiate"},
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class BrokenPeerBatchTest : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "ports 445, 139 and 137 need root";
        folder_ = std::make_unique<SurveyFolder>("broken", "sp_broken_user", "Egret-7-Harbour");
        ASSERT_TRUE(folder_->ready());
        folder_->env["SANDPIPER_HOST_TIMEOUT"] = "2";
        for (const Peer& p : kPeers) {
            peers_.push_back(std::make_unique<ScriptedPeer>(p.address, p.reply));
            ASSERT_TRUE(peers_.back()->ok()) << p.address;
            // The adapter address as a Windows PC's NetBIOS gives it, so the batch goes on
            // to the logon.
            responders_.push_back(
                std::make_unique<Responder>(p.address, 137, Responder::Mode::Answer,
                                            nbns::UnitId{0x00, 0x0C, 0x29, 0x00, 0x00, 0x01}));
            ASSERT_TRUE(responders_.back()->ok()) << responders_.back()->error();
        }
        folder_->with_table("System_Information", [](dao::Recordset& rows) {
            for (const Peer& p : kPeers) {
                rows.AddNew();
                rows.SetField("IP_address", dao::Value{std::string(p.address)});
                rows.SetField("update_flag", dao::Value{false});
                EXPECT_TRUE(rows.Update().ok());
            }
        });
    }

    std::unique_ptr<SurveyFolder> folder_;
    std::vector<std::unique_ptr<ScriptedPeer>> peers_;
    std::vector<std::unique_ptr<Responder>> responders_;
};

// A PC that says nothing after taking the connection, or answers garbage before the logon,
// broke the connection: it is counted broken, never refused, and the box says so.
TEST_P(BrokenPeerBatchTest, SilentAndGarbageHostsAreTalliedBroken) {
    const int jobs = GetParam();
    const CliResult r = run_cli({"batch", "--jobs", std::to_string(jobs)}, folder_->env);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<std::string> lines = lines_of(r.err);
    for (const Peer& p : kPeers) {
        const std::string line =
            std::string(p.address) + ": connection broken: " + p.reason + "; left pending";
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n"
                                                                            << r.err;
    }
    ASSERT_GE(lines.size(), 3u) << r.err;
    EXPECT_EQ(lines[lines.size() - 3],
              "stored 0, off or unreachable 0, not Windows 0, refused 0, broken 3, not stored 0");
    const std::string head = "3 台のデータを保存できませんでした（通信の切断）：";
    const std::string& box = lines[lines.size() - 2];
    ASSERT_TRUE(box.starts_with(head)) << box;
    // One after the other in the rows' order; side by side in the order they ended.
    std::vector<std::string> named;
    const std::string separator = "、";
    std::string list = box.substr(head.size());
    for (std::size_t at; (at = list.find(separator)) != std::string::npos;) {
        named.push_back(list.substr(0, at));
        list.erase(0, at + separator.size());
    }
    named.push_back(list);
    const std::vector<std::string> addresses = {"127.0.67.1", "127.0.67.2", "127.0.67.3"};
    if (jobs == 1) {
        EXPECT_EQ(named, addresses) << box;
    } else {
        EXPECT_EQ(std::set<std::string>(named.begin(), named.end()),
                  std::set<std::string>(addresses.begin(), addresses.end()))
            << box;
    }
    EXPECT_EQ(lines.back(), "データ作成完了");

    folder_->with_table("System_Information", [](dao::Recordset& rows) {
        for (std::size_t i = 0; i < std::size(kPeers); ++i, rows.MoveNext()) {
            dao::Value flag;
            ASSERT_TRUE(rows.GetField("update_flag", flag));
            EXPECT_EQ(dao::as_text(flag).value_or(""), "False") << "every host stays pending";
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Jobs, BrokenPeerBatchTest, ::testing::Values(1, 3),
                         [](const auto& p) { return "jobs" + std::to_string(p.param); });

}  // namespace
}  // namespace sandpiper::testing
