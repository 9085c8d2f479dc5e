// Connection-oriented DCE/RPC PDUs: header, BIND_ACK/BIND_NAK, RESPONSE/FAULT, the stream cutter.
#include "remote/smb/DceRpc.h"
#include "tests/smb/fuzz/FuzzTarget.h"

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
    return 0;
}
