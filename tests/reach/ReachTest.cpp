#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include <chrono>
#include <vector>

#include "remote/reach/Reachability.h"

namespace sandpiper {
namespace {

// A listening TCP socket on 127.0.0.1 and a port the kernel picks.
class Listener {
  public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), size) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
            return;
        }
        port_ = ntohs(a.sin_port);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool listen() { return ::listen(fd_, 4) == 0; }
    int fd() const { return fd_; }
    std::uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

TEST(PortCheck, ListenerOnLoopbackReadsConnectedAndGetsNothing) {
    Listener listener;
    ASSERT_NE(listener.port(), 0);
    ASSERT_TRUE(listener.listen());
    int pumps = 0;
    EXPECT_EQ(Port_Check("127.0.0.1", listener.port(), 0.3F, [&] { ++pumps; }),
              TcpClient::kConnected);
    EXPECT_LE(pumps, 2) << "the test waits on only while the handshake goes on";

    // The connection was completed and closed again without a byte sent.
    const int peer = ::accept(listener.fd(), nullptr, nullptr);
    ASSERT_GE(peer, 0);
    pollfd p{peer, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    char byte = 0;
    EXPECT_EQ(::recv(peer, &byte, 1, 0), 0);
    ::close(peer);
}

TEST(PortCheck, UnreachableTargetsAreNotConnected) {
    std::uint16_t closed_port = 0;
    {
        // Bound but never listening: connects to it are refused.
        Listener unused;
        closed_port = unused.port();
        ASSERT_NE(closed_port, 0);
        EXPECT_NE(Port_Check("127.0.0.1", closed_port, 0.2F, {}), TcpClient::kConnected);
    }
    {
        // The unspecified address names no host, although Linux would connect it to this one.
        Listener listener;
        ASSERT_TRUE(listener.listen());
        EXPECT_EQ(Port_Check("0.0.0.0", listener.port(), 0.2F, {}), TcpClient::kError);
    }
    for (const char* target : {"...", "1.2.3.", "127.0.0.300", "-1.0.0.1", "localhost"}) {
        EXPECT_EQ(Port_Check(target, kSessionPort, 0.0F, {}), TcpClient::kError) << target;
    }
}

TEST(TcpClient, ConnectNeedsAClosedClientAndCloseResets) {
    Listener listener;
    ASSERT_TRUE(listener.listen());
    TcpClient client;
    EXPECT_EQ(client.State(), TcpClient::kClosed);
    client.RemoteHost = "127.0.0.1";
    client.RemotePort = listener.port();
    ASSERT_TRUE(client.Connect());
    EXPECT_FALSE(client.Connect());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (client.State() == TcpClient::kConnecting && std::chrono::steady_clock::now() < until) {
    }
    EXPECT_EQ(client.State(), TcpClient::kConnected);
    client.Close();
    EXPECT_EQ(client.State(), TcpClient::kClosed);
    EXPECT_TRUE(client.Connect());
}

TEST(WaitSeconds, PumpsUntilTheTimeHasPassed) {
    int pumps = 0;
    const auto start = std::chrono::steady_clock::now();
    Wait_Seconds(0.05F, [&] { ++pumps; });
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_GT(pumps, 1);

    pumps = 0;
    Wait_Seconds(0.0F, [&] { ++pumps; });
    EXPECT_EQ(pumps, 0);
}

TEST(PingHost, UnusableAddressesSendNothing) {
    std::vector<Ipv4Bytes> sent;
    const EchoSender record = [&](const Ipv4Bytes& a, int) {
        sent.push_back(a);
        return true;
    };
    EXPECT_FALSE(Ping_Host("255.255.255.255", kPingTimeoutMs, record));
    EXPECT_FALSE(Ping_Host("not an address", kPingTimeoutMs, record));
    EXPECT_FALSE(Ping_Host("0.0.0.0", kPingTimeoutMs, record));
    EXPECT_TRUE(sent.empty());

    EXPECT_TRUE(Ping_Host("192.168.1.10", kPingTimeoutMs, record));
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0], (Ipv4Bytes{192, 168, 1, 10}));
}

bool may_send_icmp() {
    for (int type : {SOCK_DGRAM, SOCK_RAW}) {
        const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    return false;
}

TEST(PingHost, LoopbackAnswers) {
    if (!may_send_icmp()) {
        GTEST_SKIP() << "neither a ping socket (net.ipv4.ping_group_range) nor a raw socket "
                        "(CAP_NET_RAW) may be opened here";
    }
    EXPECT_TRUE(Ping_Host("127.0.0.1", kPingTimeoutMs));
    EXPECT_TRUE(Ping_Host("127.0.0.1", kPingTimeoutMs));
}

// In a network namespace of its own, whose loopback ignores echo requests, a child process
// pings 127.0.0.1: the echo must give false once the time-out has passed, not hang and not
// come back early. Exit 77 when no namespace can be made here.
int ping_ignored_loopback(int timeout_ms) {
    if (::unshare(CLONE_NEWNET) != 0) return 77;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq lo{};
    std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
    if (fd < 0 || ::ioctl(fd, SIOCGIFFLAGS, &lo) != 0) return 77;
    lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
    if (::ioctl(fd, SIOCSIFFLAGS, &lo) != 0) return 77;
    ::close(fd);
    if (!Ping_Host("127.0.0.1", timeout_ms)) return 3;  // the namespace's loopback must answer
    std::ofstream("/proc/sys/net/ipv4/icmp_echo_ignore_all") << "1\n";
    const auto start = std::chrono::steady_clock::now();
    if (Ping_Host("127.0.0.1", timeout_ms)) return 4;
    if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(timeout_ms)) return 5;
    // A caller that must stay responsive is called back all through the same wait.
    int calls = 0;
    if (Icmp_Echo({127, 0, 0, 1}, timeout_ms, [&calls] { ++calls; })) return 4;
    return calls >= timeout_ms / 100 ? 0 : 6;
}

TEST(PingHost, NoReplyGivesFalseAfterTheTimeOut) {
    if (!may_send_icmp()) GTEST_SKIP() << "no ICMP socket may be opened here";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(ping_ignored_loopback(200));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespace may be made here";
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "3: loopback silent, 4: a reply, 5: came back early, 6: no call while waiting";
}

}  // namespace
}  // namespace sandpiper
