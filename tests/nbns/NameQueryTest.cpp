#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "PrivateNetwork.h"
#include "Responder.h"
#include "remote/nbns/NameQuery.h"
#include "remote/nbns/NodeStatusCodec.h"

namespace sandpiper {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// A name server's way with each datagram: a name query goes to `answer`, and what that
// returns is sent back (nothing when empty).
using Answer = std::function<Bytes(std::uint16_t id, const nbns::NetbiosName& name)>;
testing::Responder::Handler name_server(Answer answer) {
    return [answer =
                std::move(answer)](std::span<const std::uint8_t> datagram) -> std::optional<Bytes> {
        std::uint16_t id = 0;
        nbns::NetbiosName name{};
        if (nbns::decode_name_query_request(datagram, id, name) != nbns::WireError::None) {
            return std::nullopt;
        }
        return answer(id, name);
    };
}

Bytes positive(std::uint16_t id, const nbns::NetbiosName& name) {
    return nbns::encode_name_query_response({id, name, {{10, 0, 0, 7}, {10, 0, 0, 8}}});
}

class NameQueryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why_not;
        testing::enter_private_network(why_not);
    }
    static NameQueryOptions at(const testing::Responder& server) {
        return {"127.0.0.1", server.port()};
    }
};

TEST(NameQueryCodecTest, RequestCarriesTheEncodedWorkstationName) {
    const std::optional<nbns::NetbiosName> name = nbns::netbios_name("pc01");
    ASSERT_TRUE(name);
    const Bytes request = nbns::encode_name_query_request(0x1234, *name, true);
    Bytes expected = {
        0x12, 0x34,                          // NAME_TRN_ID
        0x01, 0x10,                          // a query, RD and B set
        0x00, 0x01,                          // QDCOUNT
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // ANCOUNT, NSCOUNT, ARCOUNT
        0x20,  // a 32-byte label: "PC01", eleven blanks and the suffix 0x00
        'F',  'A',  'E',  'D',  'D',  'A',  'D', 'B',
    };
    for (int i = 0; i < 11; ++i) expected.insert(expected.end(), {'C', 'A'});
    expected.insert(expected.end(), {'A', 'A', 0x00,  // the suffix; the end of the name
                                     0x00, 0x20,      // QUESTION_TYPE NB
                                     0x00, 0x01});    // QUESTION_CLASS IN
    EXPECT_EQ(request, expected);

    std::uint16_t id = 0;
    nbns::NetbiosName decoded{};
    EXPECT_EQ(nbns::decode_name_query_request(request, id, decoded), nbns::WireError::None);
    EXPECT_EQ(id, 0x1234);
    EXPECT_EQ(decoded, *name);
    EXPECT_FALSE(nbns::netbios_name("sixteen-chars-xx")) << "NetBIOS names hold 15 bytes";
}

TEST(NameQueryCodecTest, ResponseGivesItsAddressesAndRejectsBrokenRecords) {
    const nbns::NetbiosName name = *nbns::netbios_name("PC01");
    const Bytes good = positive(7, name);
    nbns::NameQueryResponse out;
    ASSERT_EQ(nbns::decode_name_query_response(good, out), nbns::WireError::None);
    EXPECT_EQ(out.transaction_id, 7);
    EXPECT_EQ(out.name, name);
    ASSERT_EQ(out.addresses.size(), 2u);
    EXPECT_EQ(out.addresses[1], (std::array<std::uint8_t, 4>{10, 0, 0, 8}));

    const struct {
        const char* what;
        std::function<void(Bytes&)> change;
        nbns::WireError error;
    } cases[] = {
        {"cut in an address", [](Bytes& b) { b.resize(b.size() - 2); }, nbns::WireError::Truncated},
        {"RDLENGTH past the end", [](Bytes& b) { b[b.size() - 13] = 0x40; },
         nbns::WireError::Truncated},
        {"negative", [](Bytes& b) { b[3] |= 0x03; }, nbns::WireError::Negative},
        {"a request", [](Bytes& b) { b[2] &= 0x7F; }, nbns::WireError::NotAResponse},
        {"not NB", [](Bytes& b) { b[12 + 34 + 1] = 0x21; }, nbns::WireError::NotNameRecord},
        {"a letter past P", [](Bytes& b) { b[13] = 'Z'; }, nbns::WireError::BadName},
    };
    for (const auto& c : cases) {
        Bytes broken = good;
        c.change(broken);
        nbns::NameQueryResponse untouched;
        EXPECT_EQ(nbns::decode_name_query_response(broken, untouched), c.error) << c.what;
        EXPECT_TRUE(untouched.addresses.empty()) << c.what;
    }
}

TEST_F(NameQueryTest, AnswerOfTheServerGivesTheFirstAddress) {
    testing::Responder server("127.0.0.1", 0, name_server(positive));
    ASSERT_NE(server.port(), 0);
    EXPECT_EQ(query_name_address("pc01", at(server)), "10.0.0.7");
    EXPECT_EQ(server.requests(), 1);
}

TEST_F(NameQueryTest, AnswersForAnotherTransactionOrNameAreNotTaken) {
    const struct {
        const char* what;
        Answer answer;
    } cases[] = {
        {"other transaction",
         [](std::uint16_t id, const nbns::NetbiosName& n) { return positive(id + 1, n); }},
        {"other name",
         [](std::uint16_t id, const nbns::NetbiosName&) {
             return positive(id, *nbns::netbios_name("PC02"));
         }},
        {"silence", [](std::uint16_t, const nbns::NetbiosName&) { return Bytes{}; }},
    };
    for (const auto& c : cases) {
        testing::Responder server("127.0.0.1", 0, name_server(c.answer));
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(query_name_address("pc01", at(server)), "") << c.what;
        const auto took = Clock::now() - start;
        // Asked three times, then given up after the broadcast timing's 750 ms.
        EXPECT_EQ(server.requests(), kNameQueryAttempts) << c.what;
        EXPECT_LT(took, std::chrono::milliseconds(1500)) << c.what;
    }
}

}  // namespace
}  // namespace sandpiper
