#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "remote/reach/HostReach.h"
#include "remote/reach/PumpedWait.h"
#include "remote/reach/Reachability.h"
#include "tests/nbns/PrivateNetwork.h"
#include "tests/support/TcpListener.h"

namespace sandpiper {
namespace {

using Clock = std::chrono::steady_clock;

// How a port of the test's host behaves.
enum class Port { Connects, Refused, Silent };

const char* name(Port p) {
    return p == Port::Connects ? "connects" : p == Port::Refused ? "refused" : "silent";
}

// A port of `address` that behaves as asked; port 0 lets the kernel pick one. A refused port
// is a socket bound and never listening, so that nobody else takes the port meanwhile.
class PortOf {
  public:
    PortOf(Port kind, const char* address, std::uint16_t port) {
        if (kind == Port::Connects) {
            listening_ = std::make_unique<test::TcpListener>(address, port);
            ok_ = listening_->ok();
            port_ = listening_->port();
        } else if (kind == Port::Silent) {
            silent_ = std::make_unique<test::SilentListener>(address, port);
            ok_ = silent_->ok();
            port_ = silent_->port();
        } else {
            bound_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(port);
            socklen_t size = sizeof sa;
            ok_ = bound_ >= 0 && ::inet_pton(AF_INET, address, &sa.sin_addr) == 1 &&
                  ::bind(bound_, reinterpret_cast<sockaddr*>(&sa), size) == 0 &&
                  ::getsockname(bound_, reinterpret_cast<sockaddr*>(&sa), &size) == 0;
            port_ = ntohs(sa.sin_port);
        }
    }
    ~PortOf() {
        if (bound_ >= 0) ::close(bound_);
    }
    PortOf(const PortOf&) = delete;
    PortOf& operator=(const PortOf&) = delete;

    bool ok() const { return ok_; }
    std::uint16_t port() const { return port_; }
    // Whether a connection reached the listener (and was closed again without a byte).
    bool was_connected() const {
        if (!listening_) return false;
        pollfd p{listening_->fd(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }

  private:
    std::unique_ptr<test::TcpListener> listening_;
    std::unique_ptr<test::SilentListener> silent_;
    int bound_ = -1;
    bool ok_ = false;
    std::uint16_t port_ = 0;
};

// The times this thread went to sleep of its own accord: a wait that spins or naps in short
// slices shows as many of them, one that sleeps on its sockets until it must wake as few.
long sleeps() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

constexpr float kWait = 0.5F;
// The pumps a wait of kWait makes at most when it pumps on its timer and sleeps between.
constexpr int kMostPumps = static_cast<int>(kWait * 1000) / kPumpInterval.count() + 2;

// Both ports tried at once on 127.0.0.1: the states read, and whether the wait ended as soon
// as the outcome was known (no more than a pump or two) or lasted its whole time, pumping on
// its timer throughout but never more often.
TEST(PortCheckPair, EndsAsSoonAsTheOutcomeIsKnown) {
    struct Case {
        Port first, second;
        bool alone;  // the first port tested alone
        std::int16_t first_state, second_state;
        bool waits_out;
    };
    constexpr auto C = TcpClient::kConnected;
    constexpr auto E = TcpClient::kError;
    constexpr auto W = TcpClient::kConnecting;
    constexpr auto N = TcpClient::kClosed;
    const Case cases[] = {
        {Port::Connects, Port::Connects, false, C, C, false},
        {Port::Connects, Port::Refused, false, C, E, false},
        {Port::Connects, Port::Silent, false, C, W, false},
        {Port::Refused, Port::Connects, false, E, C, false},
        {Port::Refused, Port::Refused, false, E, E, false},
        {Port::Refused, Port::Silent, false, E, W, true},
        {Port::Silent, Port::Connects, false, W, C, true},
        {Port::Silent, Port::Refused, false, W, E, true},
        {Port::Silent, Port::Silent, false, W, W, true},
        {Port::Connects, Port::Silent, true, C, N, false},
        {Port::Refused, Port::Silent, true, E, N, false},
        {Port::Silent, Port::Connects, true, W, N, true},
    };
    for (const Case& c : cases) {
        const std::string what =
            std::string(name(c.first)) + " / " + (c.alone ? "alone" : name(c.second));
        PortOf first(c.first, "127.0.0.1", 0), second(c.second, "127.0.0.1", 0);
        ASSERT_TRUE(first.ok() && second.ok()) << what;
        int pumps = 0;
        const auto start = Clock::now();
        const PortStates states = port_check_pair(
            "127.0.0.1", first.port(), c.alone ? 0 : second.port(), kWait, [&] { ++pumps; });
        const auto took = Clock::now() - start;
        EXPECT_EQ(states.first, c.first_state) << what;
        EXPECT_EQ(states.second, c.second_state) << what;
        EXPECT_LE(pumps, kMostPumps) << what;
        if (c.waits_out) {
            EXPECT_GE(took, std::chrono::milliseconds(500)) << what;
            EXPECT_GE(pumps, 5) << what << ": the window is pumped all through the wait";
        } else {
            EXPECT_LE(pumps, 2) << what << ": the outcome was known and the wait went on";
        }
        // The connections that decided were made (and closed again); a port that was not
        // given was never tried. The other port's handshake may be cut short by the close.
        EXPECT_EQ(first.was_connected(), c.first == Port::Connects) << what;
        if (c.alone) {
            EXPECT_FALSE(second.was_connected()) << what;
        }
        if (c.second_state == C) {
            EXPECT_TRUE(second.was_connected()) << what;
        }
    }
}

// Without a window to pump, a host that stays silent costs its wait asleep: the thread goes
// to sleep about once, not once a slice.
TEST(PortCheckPair, SilentHostIsWaitedForAsleep) {
    PortOf first(Port::Silent, "127.0.0.1", 0), second(Port::Silent, "127.0.0.1", 0);
    ASSERT_TRUE(first.ok() && second.ok());
    const long before = sleeps();
    const PortStates states = port_check_pair("127.0.0.1", first.port(), second.port(), kWait, {});
    EXPECT_LE(sleeps() - before, 4);
    EXPECT_EQ(states.first, TcpClient::kConnecting);

    const long pumped = sleeps();
    int pumps = 0;
    Wait_Seconds(kWait, [&] { ++pumps; });
    EXPECT_LE(sleeps() - pumped, kMostPumps + 4);
    EXPECT_GE(pumps, 5);
    EXPECT_LE(pumps, kMostPumps);
}

// The decision of the runs' connection test on ports 139 and 445 of real addresses, in a
// network namespace of the test's own: port 139, the 445 path (told by the adapter query of
// a host silent to node status that answers a NEGOTIATE: the empty text), or not reachable,
// with and without NetBIOS required, and ended as soon as it was known.
TEST(HostReachOnRealPorts, DecidesAsTheWaitsDidAndEndsWhenItKnows) {
    std::string why_not;
    if (!testing::enter_private_network(why_not)) GTEST_SKIP() << why_not;
    struct Case {
        Port p139, p445;
        bool required;
        std::int16_t state;
        bool direct_path;
        bool waits_out;
    };
    constexpr auto C = TcpClient::kConnected;
    constexpr auto E = TcpClient::kError;
    constexpr auto W = TcpClient::kConnecting;
    const Port kinds[] = {Port::Connects, Port::Refused, Port::Silent};
    int host = 0;
    for (const bool required : {false, true}) {
        for (const Port p139 : kinds) {
            for (const Port p445 : kinds) {
                Case c{p139, p445, required, C, false, false};
                if (p139 != Port::Connects) {
                    const bool direct = !required && p445 == Port::Connects;
                    c.state = direct ? C : p139 == Port::Refused ? E : W;
                    c.direct_path = direct;
                }
                c.waits_out = p139 == Port::Silent ||
                              (p139 == Port::Refused && !required && p445 == Port::Silent);

                const std::string address = "127.0.9." + std::to_string(++host);
                const std::string what = address + ": 139 " + name(p139) + ", 445 " + name(p445) +
                                         (required ? ", NetBIOS required" : "");
                PortOf session(p139, address.c_str(), kSessionPort);
                PortOf direct(p445, address.c_str(), kDirectSmbPort);
                ASSERT_TRUE(session.ok() && direct.ok()) << what;
                int negotiates = 0;
                HostReach reach(required, {port_check_pair,
                                           [](std::string_view) { return NodeStatusOutcome{}; },
                                           [&](const std::string&) {
                                               ++negotiates;
                                               return true;
                                           }});
                int pumps = 0;
                EXPECT_EQ(reach.port_check(address, kSessionPort, kWait, [&] { ++pumps; }), c.state)
                    << what;
                if (c.waits_out) {
                    EXPECT_GE(pumps, 5) << what;
                } else {
                    EXPECT_LE(pumps, 2) << what;
                }
                if (required) {
                    EXPECT_FALSE(direct.was_connected()) << what << ": 139 alone";
                }
                if (c.direct_path) {
                    EXPECT_TRUE(direct.was_connected()) << what;
                }
                if (c.state == C) {
                    EXPECT_EQ(reach.adapter_address(address), c.direct_path ? "" : "-1") << what;
                    EXPECT_EQ(negotiates, c.direct_path ? 1 : 0) << what;
                }
            }
        }
    }
}

}  // namespace
}  // namespace sandpiper
