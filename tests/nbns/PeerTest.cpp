// Both sides of the wire format held against Samba's own implementation: nmblookup reads our
// responder, and our query reads nmbd. Each runs on port 137 of a loopback address inside
// the test's private network namespace, so neither meets a name service of the machine.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "PrivateNetwork.h"
#include "Responder.h"
#include "remote/nbns/NameQuery.h"
#include "remote/nbns/NodeStatus.h"

extern char** environ;

namespace sandpiper {
namespace {

using testing::kLoopbackHost;
using testing::Responder;
namespace fs = std::filesystem;

constexpr const char* kNmblookup = "/usr/bin/nmblookup";
constexpr const char* kNmbd = "/usr/sbin/nmbd";

class NameServicePeerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why_not;
        if (testing::enter_private_network(why_not)) return;
        if (::geteuid() != 0) GTEST_SKIP() << why_not;
        FAIL() << why_not;
    }
};

// Runs a program with fixed arguments and gives its standard output.
std::string run_and_read(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char chunk[512];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    ::pclose(pipe);
    return out;
}

TEST_F(NameServicePeerTest, NmblookupReadsTheResponderAddress) {
    ASSERT_EQ(::access(kNmblookup, X_OK), 0) << "install samba-common-bin";
    Responder responder(
        kLoopbackHost, nbns::kNameServicePort, Responder::Mode::Answer,
        {0x00, 0x0C, 0x29, 0x0A, 0x5B, 0x7F},
        {Responder::name("RESPONDER", 0x00, 0x0400), Responder::name("OFFICE", 0x00, 0x8400)});
    ASSERT_TRUE(responder.ok()) << responder.error();
    const std::string out =
        run_and_read(std::string(kNmblookup) + " -s /dev/null -A " + kLoopbackHost);
    EXPECT_NE(out.find("MAC Address = 00-0C-29-0A-5B-7F"), std::string::npos) << out;
    EXPECT_NE(out.find("RESPONDER"), std::string::npos) << out;
    EXPECT_NE(out.find("<GROUP>"), std::string::npos) << out;
    EXPECT_GE(responder.requests(), 1);
}

// One nmbd with its own configuration and state folders, stopped and removed at the end.
class Nmbd {
  public:
    Nmbd(const std::string& netbios_name, const std::string& interface) {
        char pattern[] = "/tmp/sandpiper-nmbd-XXXXXX";
        if (!::mkdtemp(pattern)) return;
        dir_ = pattern;
        for (const char* sub : {"lock", "state", "cache", "private", "pid", "ncalrpc"}) {
            fs::create_directory(dir_ / sub);
        }
        const fs::path conf = dir_ / "smb.conf";
        std::ofstream(conf) << "[global]\n"
                            << "netbios name = " << netbios_name << "\n"
                            << "workgroup = SANDPIPERTEST\n"
                            << "interfaces = " << interface << "\n"
                            << "bind interfaces only = yes\n"
                            << "dns proxy = no\n"
                            << "lock directory = " << (dir_ / "lock").string() << "\n"
                            << "state directory = " << (dir_ / "state").string() << "\n"
                            << "cache directory = " << (dir_ / "cache").string() << "\n"
                            << "private dir = " << (dir_ / "private").string() << "\n"
                            << "pid directory = " << (dir_ / "pid").string() << "\n"
                            << "ncalrpc dir = " << (dir_ / "ncalrpc").string() << "\n"
                            << "log file = " << (dir_ / "nmbd.log").string() << "\n";
        const std::string conf_text = conf.string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>(kNmbd),
                        const_cast<char*>("-F"),
                        const_cast<char*>("--no-process-group"),
                        const_cast<char*>("-s"),
                        const_cast<char*>(conf_text.c_str()),
                        nullptr};
        if (::posix_spawn(&pid_, kNmbd, &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Nmbd() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        if (!dir_.empty()) fs::remove_all(dir_, ignored);
    }
    Nmbd(const Nmbd&) = delete;
    Nmbd& operator=(const Nmbd&) = delete;

    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    std::string log() const {
        std::ifstream in(dir_ / "nmbd.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    fs::path dir_;
    pid_t pid_ = -1;
};

TEST_F(NameServicePeerTest, QueryAgainstNmbdGivesMinusOne) {
    ASSERT_EQ(::access(kNmbd, X_OK), 0) << "install samba";
    constexpr const char* kNmbdHost = "127.0.0.9";
    std::string why_not;
    ASSERT_TRUE(testing::add_loopback_address(kNmbdHost, why_not)) << why_not;
    Nmbd nmbd("SPNMBDTEST", std::string(kNmbdHost) + "/8");
    ASSERT_TRUE(nmbd.running()) << "nmbd did not start";

    // nmbd takes a few seconds to register its names before it answers.
    NodeStatusOutcome outcome;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!outcome.answered && std::chrono::steady_clock::now() < give_up && nmbd.running()) {
        outcome = query_node_status(kNmbdHost);
    }
    ASSERT_TRUE(outcome.answered) << nmbd.log();
    bool named = false;
    for (const nbns::NodeName& n : outcome.names) {
        named = named || std::string(n.name.begin(), n.name.begin() + 10) == "SPNMBDTEST";
    }
    EXPECT_TRUE(named);
    EXPECT_EQ(outcome.unit_id, nbns::UnitId{});
    EXPECT_EQ(DaiMACAddress(kNmbdHost), "-1");
    // Asked by its NetBIOS name, in any case, nmbd gives the address it serves on.
    EXPECT_EQ(query_name_address("spnmbdtest", {kNmbdHost, nbns::kNameServicePort}), kNmbdHost);
    EXPECT_EQ(query_name_address("NOSUCHPC", {kNmbdHost, nbns::kNameServicePort}), "");
}

}  // namespace
}  // namespace sandpiper
