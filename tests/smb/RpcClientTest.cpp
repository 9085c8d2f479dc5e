#include <gtest/gtest.h>

#include <deque>

#include "remote/Registry.h"
#include "remote/smb/RpcClient.h"
#include "remote/smb/Winreg.h"

namespace sandpiper::smb {
namespace {

// A pipe that answers from a script: each transceive or read hands out the next chunk, with
// the "more data" flag when the chunk is marked so. Writes are recorded.
class ScriptedPipe final : public RpcPipe {
  public:
    struct Chunk {
        Bytes data;
        bool more = false;
    };
    std::deque<Chunk> replies;
    std::vector<Bytes> written;
    int reads = 0;

    SmbOutcome transceive(ByteView input, std::uint32_t, Bytes& output, bool& more) override {
        written.emplace_back(input.begin(), input.end());
        return next(output, more);
    }
    SmbOutcome write(ByteView data) override {
        written.emplace_back(data.begin(), data.end());
        return SmbOutcome::success();
    }
    SmbOutcome read(std::uint32_t, Bytes& data, bool& more) override {
        ++reads;
        return next(data, more);
    }

  private:
    SmbOutcome next(Bytes& out, bool& more) {
        if (replies.empty()) return SmbOutcome{SmbOutcome::Kind::Channel, 0, ChannelError::Timeout};
        out = replies.front().data;
        more = replies.front().more;
        replies.pop_front();
        return SmbOutcome::success();
    }
};

Bytes pdu(rpc::PduType type, std::uint8_t flags, std::uint32_t call_id, ByteView body) {
    ByteWriter w;
    w.u8(5).u8(0).u8(static_cast<std::uint8_t>(type)).u8(flags);  // version, type, flags
    w.u8(0x10).u8(0).u8(0).u8(0);                                 // little-endian
    w.u16le(static_cast<std::uint16_t>(16 + body.size())).u16le(0).u32le(call_id);
    w.bytes(body);
    return w.take();
}

Bytes bind_ack(std::uint32_t call_id, std::uint16_t max_xmit, std::uint16_t max_recv) {
    ByteWriter b;
    b.u16le(max_xmit).u16le(max_recv).u32le(0x1234);  // max frags, association group
    b.u16le(13).bytes(view(std::string_view("\\PIPE\\winreg\0", 13)));  // secondary address
    b.align(4, 0);  // relative to the body here; the header is 16 bytes, so the same
    b.u8(1).zeros(3).u16le(0).u16le(0).zeros(20);  // one result: acceptance, NDR
    return pdu(rpc::PduType::BindAck, 3, call_id, view(b.buf()));
}

Bytes response(std::uint32_t call_id, std::uint8_t flags, ByteView stub) {
    ByteWriter b;
    b.u32le(static_cast<std::uint32_t>(stub.size())).u16le(0).u8(0).u8(0).bytes(stub);
    return pdu(rpc::PduType::Response, flags, call_id, view(b.buf()));
}

class RpcClientScripted : public ::testing::Test {
  protected:
    void bind(std::uint16_t max_xmit = 4280, std::uint16_t max_recv = 4280) {
        pipe.replies.push_back({bind_ack(1, max_xmit, max_recv)});
        ASSERT_TRUE(client.bind(rpc::winreg_syntax()).ok());
    }
    ScriptedPipe pipe;
    RpcClient client{pipe};
};

TEST_F(RpcClientScripted, ReassemblesAResponseSplitInFragmentsAndReads) {
    bind();
    const Bytes first(100, 0xAA), second(50, 0xBB);
    const Bytes frag1 = response(2, rpc::kFirstFrag, view(first));
    const Bytes frag2 = response(2, rpc::kLastFrag, view(second));
    // The first fragment arrives cut in two (STATUS_BUFFER_OVERFLOW), the second by READ.
    pipe.replies.push_back({Bytes(frag1.begin(), frag1.begin() + 30), true});
    pipe.replies.push_back({Bytes(frag1.begin() + 30, frag1.end())});
    pipe.replies.push_back({frag2});
    Bytes stub;
    ASSERT_TRUE(client.call(17, view(Bytes(8, 0)), stub).ok());
    Bytes expected;
    expected.reserve(first.size() + second.size());
    expected.insert(expected.end(), first.begin(), first.end());
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(stub, expected);
    EXPECT_EQ(pipe.reads, 2);
}

TEST_F(RpcClientScripted, SplitsALargeRequestIntoFragmentsTheServerTakes) {
    bind(4280, 1024);
    pipe.replies.push_back({response(2, rpc::kFirstFrag | rpc::kLastFrag, view(Bytes(4, 0)))});
    Bytes stub;
    ASSERT_TRUE(client.call(15, view(Bytes(3000, 0x11)), stub).ok());
    ASSERT_EQ(pipe.written.size(), 4u);  // the BIND and three fragments of 1000 stub bytes
    std::size_t carried = 0;
    for (std::size_t i = 1; i < pipe.written.size(); ++i) {
        const Bytes& f = pipe.written[i];
        ASSERT_LE(f.size(), 1024u);
        EXPECT_EQ((f[3] & rpc::kFirstFrag) != 0, i == 1);
        EXPECT_EQ((f[3] & rpc::kLastFrag) != 0, i == pipe.written.size() - 1);
        carried += f.size() - rpc::kRequestHeaderSize;
    }
    EXPECT_EQ(carried, 3000u);
}

TEST_F(RpcClientScripted, FaultBecomesItsStatusAndBadReplyIsMalformed) {
    bind();
    ByteWriter fault;
    fault.u32le(0).u16le(0).u8(0).u8(0).u32le(0x1c010002);  // nca_s_op_rng_error
    pipe.replies.push_back({pdu(rpc::PduType::Fault, 3, 2, view(fault.buf()))});
    Bytes stub;
    auto o = client.call(99, {}, stub);
    EXPECT_EQ(o.kind, RpcOutcome::Kind::Fault);
    EXPECT_EQ(o.fault_status, 0x1c010002u);

    struct Case {
        const char* name;
        Bytes reply;
    };
    const Case cases[] = {
        {"answer to another call", response(7, 3, view(Bytes(4, 0)))},
        {"frag_length past the data",
         [] {
             Bytes r = response(4, 3, view(Bytes(4, 0)));
             r[8] = 0xff;
             return r;
         }()},
        {"not DCE/RPC at all", Bytes(32, 0x41)},
    };
    for (const auto& c : cases) {
        pipe.replies.clear();
        pipe.replies.push_back({c.reply});
        o = client.call(5, {}, stub);
        EXPECT_NE(o.kind, RpcOutcome::Kind::Ok) << c.name;
    }
}

TEST_F(RpcClientScripted, EndlessEmptyReadsEndTheCall) {
    bind();
    for (int i = 0; i < 40; ++i) pipe.replies.push_back({Bytes{}, true});
    Bytes stub;
    EXPECT_EQ(client.call(5, {}, stub).kind, RpcOutcome::Kind::Malformed);
    EXPECT_LE(pipe.reads, 17);
}

// A reply that never ends: every read hands out the same fragment with more data promised.
// The pipe gives up on its own after `limit` reads, so a client without bounds still stops.
TEST(RpcClientEndless, EndlessFragmentsEndTheCall) {
    struct Case {
        const char* name;
        std::size_t stub_bytes;  // per fragment
        int max_reads;
    };
    const Case cases[] = {
        {"empty fragments that are not the last", 0, 1},
        {"one-byte fragments", 1, static_cast<int>(rpc::kMaxReplyFragments)},
    };
    for (const auto& c : cases) {
        ScriptedPipe pipe;
        RpcClient client{pipe};
        pipe.replies.push_back({bind_ack(1, 4280, 4280)});
        ASSERT_TRUE(client.bind(rpc::winreg_syntax()).ok());
        const Bytes first = response(2, rpc::kFirstFrag, view(Bytes(c.stub_bytes, 0x55)));
        const Bytes middle = response(2, 0, view(Bytes(c.stub_bytes, 0x55)));
        pipe.replies.push_back({first, true});
        for (std::size_t i = 0; i < 3 * rpc::kMaxReplyFragments; ++i)
            pipe.replies.push_back({middle, true});
        Bytes stub;
        EXPECT_EQ(client.call(5, {}, stub).kind, RpcOutcome::Kind::Malformed) << c.name;
        EXPECT_LE(pipe.reads, c.max_reads) << c.name;
    }
}

TEST(ReplyAssembler, OneReadPastTheByteBoundIsRefusedUnparsed) {
    rpc::ReplyAssembler reply{2};
    const Bytes flood(rpc::kMaxReplyBytes + 1, 0x05);
    EXPECT_EQ(reply.feed(view(flood)), rpc::ReplyAssembler::State::Malformed);
    // Once refused, the call stays refused, whatever follows.
    EXPECT_EQ(reply.feed(view(response(2, 3, view(Bytes(4, 0))))),
              rpc::ReplyAssembler::State::Malformed);
}

TEST_F(RpcClientScripted, PipeThatGoesQuietIsAPipeFailure) {
    bind();
    Bytes stub;
    const auto o = client.call(5, {}, stub);
    EXPECT_EQ(o.kind, RpcOutcome::Kind::Pipe);
    EXPECT_EQ(o.pipe.channel, ChannelError::Timeout);
}

// The winreg stubs against their MS-RRP layout, field by field.
TEST(WinregNdr, OpenKeyRequestLayout) {
    winreg::Handle h{};
    h[0] = 0xAB;
    const Bytes stub = winreg::open_key_request(h, "Ab", 0, 1);
    const Bytes expected = [&] {
        ByteWriter w;
        w.bytes(ByteView{h});
        w.u16le(6).u16le(6).u32le(0x00020000);             // Length, MaximumLength, referent
        w.u32le(3).u32le(0).u32le(3);                      // max count, offset, actual count
        w.bytes(view(std::string_view("A\0b\0\0\0", 6)));  // "Ab" and its NUL
        w.zeros(2);                                        // align 4
        w.u32le(0).u32le(1);                               // dwOptions, samDesired
        return w.take();
    }();
    EXPECT_EQ(stub, expected);
}

TEST(WinregNdr, QueryValueReplyGivesTypeDataAndSize) {
    ByteWriter w;
    w.u32le(0x20000).u32le(REG_SZ);                             // lpType
    w.u32le(0x20004).u32le(8).u32le(0).u32le(6);                // lpData: max 8, actual 6
    w.bytes(view(std::string_view("h\0i\0\0\0", 6))).zeros(2);  // data, align
    w.u32le(0x20008).u32le(6);                                  // lpcbData
    w.u32le(0x2000c).u32le(6);                                  // lpcbLen
    w.u32le(0);                                                 // status
    winreg::ValueReply v;
    ASSERT_TRUE(winreg::parse_query_value_reply(view(w.buf()), v));
    EXPECT_EQ(v.type, REG_SZ);
    EXPECT_EQ(v.data, Bytes({'h', 0, 'i', 0, 0, 0}));
    EXPECT_EQ(v.size, 6u);
    // An actual count beyond the maximum count is refused, not read.
    Bytes bad = w.buf();
    bad[16] = 9;
    EXPECT_FALSE(winreg::parse_query_value_reply(view(bad), v));
}

TEST(WinregNdr, MultipleValuesReplySplitsTheBufferAndRefusesWhatLiesOutsideIt) {
    const auto reply = [](std::uint32_t second_offset) {
        ByteWriter w;
        w.u32le(2).u32le(0).u32le(2);                // val_listOut: two entries
        w.u32le(0).u32le(4).u32le(0).u32le(REG_SZ);  // no name, 4 bytes at 0
        w.u32le(0).u32le(4).u32le(second_offset).u32le(REG_DWORD);
        w.u32le(0x20000).u32le(8).u32le(0).u32le(8);  // lpvalueBuf: 8 bytes
        w.bytes(view(std::string_view("a\0\0\0\x2a\0\0\0", 8)));
        w.u32le(8).u32le(0);  // ldwTotsize, status
        return w.take();
    };
    winreg::MultipleValuesReply m;
    ASSERT_TRUE(winreg::parse_query_multiple_values_reply(view(reply(4)), 2, m));
    ASSERT_EQ(m.values.size(), 2u);
    EXPECT_EQ(m.values[0].type, REG_SZ);
    EXPECT_EQ(m.values[0].data, Bytes({'a', 0, 0, 0}));
    EXPECT_EQ(m.values[1].type, REG_DWORD);
    EXPECT_EQ(m.values[1].data, Bytes({0x2a, 0, 0, 0}));
    EXPECT_EQ(m.total, 8u);
    // A value reaching past the buffer, or another number of values than asked, is refused.
    EXPECT_FALSE(winreg::parse_query_multiple_values_reply(view(reply(6)), 2, m));
    EXPECT_FALSE(winreg::parse_query_multiple_values_reply(view(reply(4)), 3, m));
}

}  // namespace
}  // namespace sandpiper::smb
