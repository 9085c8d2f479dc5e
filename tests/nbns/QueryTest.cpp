#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "PrivateNetwork.h"
#include "Responder.h"
#include "remote/nbns/NodeStatus.h"

namespace sandpiper {
namespace {

using testing::kLoopbackHost;
using testing::Responder;
using Clock = std::chrono::steady_clock;

const nbns::UnitId kAddress = {0, 12, 41, 10, 91, 127};

class NodeStatusQueryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // As root the queries run in a namespace of their own; otherwise on the machine's
        // loopback, which works as well for a responder on a free port.
        std::string why_not;
        testing::enter_private_network(why_not);
    }

    NodeStatusOptions at(const Responder& r) {
        NodeStatusOptions o;
        o.port = r.port();
        return o;
    }
};

TEST_F(NodeStatusQueryTest, AnswerGivesItsUnitIdAsTheAdapterAddress) {
    Responder responder(
        kLoopbackHost, 0, Responder::Mode::Answer, kAddress,
        {Responder::name("PC01", 0x00, 0x0400), Responder::name("OFFICE", 0x00, 0x8400)});
    ASSERT_TRUE(responder.ok()) << responder.error();
    EXPECT_EQ(DaiMACAddress(kLoopbackHost, at(responder)), "00-0C-29-0A-5B-7F");

    const NodeStatusOutcome outcome = query_node_status(kLoopbackHost, at(responder));
    EXPECT_TRUE(outcome.answered);
    ASSERT_EQ(outcome.names.size(), 2u);
    EXPECT_EQ(outcome.names[1].flags, 0x8400);
    EXPECT_EQ(responder.requests(), 2);  // one request per query: the first answer ends it
}

TEST_F(NodeStatusQueryTest, AnswerWithZeroUnitIdGivesMinusOne) {
    Responder responder(kLoopbackHost, 0, Responder::Mode::Answer, nbns::UnitId{});
    ASSERT_TRUE(responder.ok()) << responder.error();
    const NodeStatusOutcome outcome = query_node_status(kLoopbackHost, at(responder));
    EXPECT_TRUE(outcome.answered);
    EXPECT_EQ(DaiMACAddress(kLoopbackHost, at(responder)), "-1");
}

// Replies that must not be taken for an answer: the query keeps asking until its time is
// up, and ends within 1.5 seconds with six zero bytes.
TEST_F(NodeStatusQueryTest, UnusableRepliesAndSilenceEndInTimeWithMinusOne) {
    struct Case {
        const char* name;
        Responder::Mode mode;
    } cases[] = {
        {"no answer at all", Responder::Mode::Silent},
        {"another transaction", Responder::Mode::OtherTransaction},
        {"truncated answer", Responder::Mode::Truncated},
    };
    for (const Case& c : cases) {
        Responder responder(kLoopbackHost, 0, c.mode, kAddress);
        ASSERT_TRUE(responder.ok()) << responder.error();
        const Clock::time_point start = Clock::now();
        const std::string text = DaiMACAddress(kLoopbackHost, at(responder));
        const auto elapsed = Clock::now() - start;
        EXPECT_EQ(text, "-1") << c.name;
        EXPECT_LT(elapsed, std::chrono::milliseconds(1500)) << c.name;
        EXPECT_EQ(responder.requests(), kNodeStatusAttempts) << c.name;
    }
}

// A caller that must stay responsive is called back all through the wait, never more than
// a slice apart, and the query still asks, waits and answers as it does without one.
TEST_F(NodeStatusQueryTest, WaitCallsBackBetweenShortSlices) {
    Responder responder(kLoopbackHost, 0, Responder::Mode::Silent, kAddress);
    ASSERT_TRUE(responder.ok()) << responder.error();
    NodeStatusOptions options = at(responder);
    Clock::time_point last = Clock::now();
    Clock::duration longest{};
    int calls = 0;
    options.while_waiting = [&] {
        ++calls;
        longest = std::max(longest, Clock::now() - last);
        last = Clock::now();
    };
    EXPECT_EQ(DaiMACAddress(kLoopbackHost, options), "-1");
    EXPECT_EQ(responder.requests(), kNodeStatusAttempts);
    EXPECT_GE(calls, 10);
    EXPECT_LT(longest, std::chrono::milliseconds(250));
}

TEST_F(NodeStatusQueryTest, NothingListeningGivesMinusOneWithoutWaitingOut) {
    NodeStatusOptions options;
    {
        Responder closed(kLoopbackHost, 0, Responder::Mode::Silent);
        ASSERT_TRUE(closed.ok()) << closed.error();
        options.port = closed.port();
    }  // the port is free again: the host answers with port unreachable
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(DaiMACAddress(kLoopbackHost, options), "-1");
    EXPECT_LT(Clock::now() - start, kNodeStatusBudget);
}

TEST_F(NodeStatusQueryTest, CallNameIsTheFirstSixteenCharactersWithoutPadding) {
    struct Case {
        const char* name;
        const char* call;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"127.0.0.1       ", "127.0.0.1"},
        {"127.0.0.1          X", "127.0.0.1"},  // what follows the 16th character is not asked
        {"192.168.100.200.77", "192.168.100.200."},
        {" 10.0.0.5", " 10.0.0.5"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(netbios_call_name(c.name), c.call) << c.name;
}

TEST_F(NodeStatusQueryTest, LongNameIsAskedForByItsFirstSixteenCharacters) {
    Responder responder(kLoopbackHost, 0, Responder::Mode::Answer, kAddress);
    ASSERT_TRUE(responder.ok()) << responder.error();
    EXPECT_EQ(DaiMACAddress("127.0.0.1       TAIL", at(responder)), "00-0C-29-0A-5B-7F");
    // A text that is no dotted address once cut is not sent anywhere.
    EXPECT_EQ(DaiMACAddress("127.0.0.1.000000009", at(responder)), "-1");
    EXPECT_EQ(DaiMACAddress("PC01", at(responder)), "-1");
    EXPECT_EQ(responder.requests(), 1);
}

TEST(AdapterAddressText, SixUpperCasePairsOrMinusOne) {
    struct Case {
        nbns::UnitId unit;
        const char* text;
    } cases[] = {
        {{0, 12, 41, 10, 91, 127}, "00-0C-29-0A-5B-7F"},
        {{0xFF, 0xFE, 0xAB, 0xCD, 0xEF, 0x01}, "FF-FE-AB-CD-EF-01"},
        {{0, 0, 0, 0, 0, 1}, "00-00-00-00-00-01"},
        {{0, 0, 0, 0, 0, 0}, "-1"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_adapter_address(c.unit), c.text);
}

}  // namespace
}  // namespace sandpiper
