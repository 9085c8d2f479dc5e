#include <gtest/gtest.h>

#include <vector>

#include "base/Bytes.h"
#include "remote/nbns/NodeStatusCodec.h"

namespace sandpiper::nbns {
namespace {

std::vector<std::uint8_t> wildcard_label() {
    std::vector<std::uint8_t> name{0x20, 'C', 'K'};  // length 32; '*' is 0x2A: 'A'+2, 'A'+10
    name.insert(name.end(), 30, 'A');                // fifteen NULs: 'A'+0, 'A'+0 each
    name.push_back(0x00);                            // end of name, no scope
    return name;
}

// A positive response written out by hand, its name given as a compression pointer and
// its statistics stopping right after the unit ID.
const std::vector<std::uint8_t> kResponse = {
    0xAB, 0xCD,              // NAME_TRN_ID
    0x84, 0x00,              // R, OPCODE query, AA, RCODE 0
    0x00, 0x00,              // QDCOUNT
    0x00, 0x01,              // ANCOUNT
    0x00, 0x00,              // NSCOUNT
    0x00, 0x00,              // ARCOUNT
    0xC0, 0x0C,              // RR_NAME: pointer to offset 12
    0x00, 0x21,              // RR_TYPE NBSTAT
    0x00, 0x01,              // RR_CLASS IN
    0x00, 0x00, 0x00, 0x00,  // TTL
    0x00, 0x19,              // RDLENGTH 25
    0x01,                    // NUM_NAMES
    'P',  'C',  '0',  '1',  ' ',  ' ',  ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    0x00,                                // NETBIOS_NAME "PC01", suffix 0x00
    0x04, 0x00,                          // NAME_FLAGS: ACTIVE
    0x00, 0x0C, 0x29, 0x0A, 0x5B, 0x7F,  // UNIT_ID
};
constexpr std::size_t kNumNamesOffset = 24;

TEST(NodeStatusCodec, RequestIsTheWildcardNbstatQuestion) {
    std::vector<std::uint8_t> expected = {
        0x12, 0x34,                          // NAME_TRN_ID
        0x00, 0x00,                          // a query with no flags
        0x00, 0x01,                          // QDCOUNT
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // ANCOUNT, NSCOUNT, ARCOUNT
    };
    const std::vector<std::uint8_t> name = wildcard_label();
    expected.insert(expected.end(), name.begin(), name.end());
    expected.insert(expected.end(), {0x00, 0x21, 0x00, 0x01});  // NBSTAT, IN
    EXPECT_EQ(encode_node_status_request(0x1234), expected);

    std::uint16_t id = 0;
    EXPECT_EQ(decode_node_status_request(expected, id), WireError::None);
    EXPECT_EQ(id, 0x1234);
    EXPECT_EQ(decode_node_status_request(kResponse, id), WireError::NotARequest);
}

TEST(NodeStatusCodec, DecodesAHandWrittenResponse) {
    NodeStatusResponse r;
    std::size_t consumed = 0;
    ASSERT_EQ(decode_node_status_response(kResponse, r, &consumed), WireError::None);
    EXPECT_EQ(r.transaction_id, 0xABCD);
    ASSERT_EQ(r.names.size(), 1u);
    EXPECT_EQ(std::string(r.names[0].name.begin(), r.names[0].name.begin() + 4), "PC01");
    EXPECT_EQ(r.names[0].flags, 0x0400);
    EXPECT_EQ(r.unit_id, (UnitId{0x00, 0x0C, 0x29, 0x0A, 0x5B, 0x7F}));
    EXPECT_EQ(consumed, kResponse.size());
}

TEST(NodeStatusCodec, TruncatedNodeStatusGivesNoResponseAtEveryLength) {
    for (std::size_t n = 0; n < kResponse.size(); ++n) {
        NodeStatusResponse r;
        r.transaction_id = 7;
        const std::vector<std::uint8_t> cut(kResponse.begin(), kResponse.begin() + n);
        EXPECT_EQ(decode_node_status_response(cut, r), WireError::Truncated) << n;
        EXPECT_EQ(r.transaction_id, 7) << "a failed decode wrote its result, length " << n;
    }
}

TEST(NodeStatusCodec, RejectsNamesPastTheRecordLength) {
    // NUM_NAMES claims two entries inside a 25-byte RDATA; bytes follow the record, but a
    // second name and the unit ID must not be taken from them.
    std::vector<std::uint8_t> datagram = kResponse;
    datagram[kNumNamesOffset] = 2;
    datagram.insert(datagram.end(), 40, 0x11);
    NodeStatusResponse r;
    EXPECT_EQ(decode_node_status_response(datagram, r), WireError::Truncated);
}

TEST(NodeStatusCodec, RejectsWhatIsNotAPositiveNodeStatusAnswer) {
    struct Case {
        const char* name;
        std::size_t offset;
        std::uint8_t byte;
        WireError error;
    } cases[] = {
        {"R bit clear", 2, 0x04, WireError::NotAResponse},
        {"OPCODE registration", 2, 0xAC, WireError::NotAResponse},
        {"RCODE 3", 3, 0x03, WireError::Negative},
        {"ANCOUNT 0", 7, 0x00, WireError::NoAnswer},
        {"reserved label bits", 12, 0x80, WireError::BadName},
        {"RR_TYPE NB", 15, 0x20, WireError::NotNodeStatus},
        {"RR_CLASS 2", 17, 0x02, WireError::NotNodeStatus},
        {"RDLENGTH past the end", 22, 0x01, WireError::Truncated},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> datagram = kResponse;
        datagram[c.offset] = c.byte;
        NodeStatusResponse r;
        const WireError got = decode_node_status_response(datagram, r);
        EXPECT_EQ(got, c.error) << c.name << ": " << to_string(got);
    }
}

TEST(NodeStatusCodec, ResponseRoundTripsWithFullNameAndStatistics) {
    NodeStatusResponse sent;
    sent.transaction_id = 0x0102;
    sent.unit_id = {0xFF, 0x00, 0x10, 0x0F, 0xA0, 0x01};
    for (int i = 0; i < 3; ++i) {
        NodeName n;
        n.name.fill(static_cast<std::uint8_t>('A' + i));
        n.flags = static_cast<std::uint16_t>(0x8400 + i);
        sent.names.push_back(n);
    }
    const std::vector<std::uint8_t> wire = encode_node_status_response(sent);
    EXPECT_EQ(wire.size(), 12 + 34 + 10 + 1 + 3 * 18 + kStatisticsSize);
    NodeStatusResponse got;
    ASSERT_EQ(decode_node_status_response(wire, got), WireError::None);
    EXPECT_EQ(got.transaction_id, sent.transaction_id);
    EXPECT_EQ(got.unit_id, sent.unit_id);
    ASSERT_EQ(got.names.size(), 3u);
    EXPECT_EQ(got.names[2].name, sent.names[2].name);
    EXPECT_EQ(got.names[2].flags, sent.names[2].flags);
}

TEST(ByteReader, AFailedReadStaysFailedAndLeavesTheCursor) {
    const std::uint8_t data[] = {0x01, 0x02, 0x03};
    ByteReader r{data};
    std::uint16_t v = 0;
    std::uint32_t w = 0;
    ASSERT_TRUE(r.u16be(v));
    EXPECT_EQ(v, 0x0102);
    EXPECT_FALSE(r.u32be(w));
    EXPECT_EQ(r.position(), 2u);
    std::uint8_t b = 0;
    EXPECT_FALSE(r.u8(b));  // a byte is left, but the reader has failed
    EXPECT_TRUE(r.failed());
    EXPECT_FALSE(r.skip(0));

    // A 64-bit field with only half of it there fails whole, before the half that is there.
    const std::uint8_t six[] = {1, 2, 3, 4, 5, 6};
    ByteReader cut{six};
    std::uint64_t q = 0;
    EXPECT_FALSE(cut.u64le(q));
    EXPECT_EQ(cut.position(), 0u);
    EXPECT_TRUE(cut.failed());
    const std::uint8_t eight[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
    ByteReader whole{eight};
    ASSERT_TRUE(whole.u64le(q));
    EXPECT_EQ(q, 0x8807060504030201u);
    EXPECT_EQ(whole.position(), 8u);
}

}  // namespace
}  // namespace sandpiper::nbns
