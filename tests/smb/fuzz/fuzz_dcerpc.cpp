// Connection-oriented DCE/RPC PDUs: header, BIND_ACK/BIND_NAK, RESPONSE/FAULT, the stream
// cutter, and the gathering of one call's reply from reads of any size.
#include <algorithm>

#include "remote/smb/DceRpc.h"
#include "tests/support/fuzz/FuzzTarget.h"

using namespace sandpiper::smb;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView in{data, size};
    rpc::PduHeader h;
    if (rpc::parse_header(in, h)) FUZZ_CHECK(h.frag_length <= size);
    rpc::BindAck ack;
    rpc::parse_bind_ack(in, ack);
    rpc::ResponseFragment f;
    if (rpc::parse_response(in, f)) FUZZ_CHECK(f.stub.size() <= size);
    rpc::PduStream stream;
    stream.feed(in);
    std::size_t taken = 0;
    Bytes pdu;
    while (stream.next(pdu) == rpc::PduStream::Result::Pdu) {
        taken += pdu.size();
        FUZZ_CHECK(pdu.size() >= rpc::kHeaderSize && taken <= size);
    }
    // The same bytes as the reply to call 1, read in pieces whose sizes come from the input.
    rpc::ReplyAssembler reply{1};
    std::size_t at = 0;
    auto state = rpc::ReplyAssembler::State::NeedMore;
    while (at < size && state == rpc::ReplyAssembler::State::NeedMore) {
        const std::size_t piece = std::min<std::size_t>(size - at, 1 + data[at] * 4);
        state = reply.feed(in.subspan(at, piece));
        at += piece;
    }
    FUZZ_CHECK(reply.fragments() <= rpc::kMaxReplyFragments);
    // An ended reply stays ended, whatever is read after it.
    if (state != rpc::ReplyAssembler::State::NeedMore) FUZZ_CHECK(reply.feed(in) == state);
    if (state == rpc::ReplyAssembler::State::Done) FUZZ_CHECK(reply.take_stub().size() <= size);
    return 0;
}
