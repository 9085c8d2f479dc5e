/*
 * Speaks connection-oriented RPC over a pipe: a bind first, then calls that each send a request
 * and gather its reply. exchange sends the fragments and brings back the start of the answer;
 * collect reads on until the assembler has a whole reply, a fault or something malformed. bind has
 * to succeed before call, because it settles the fragment sizes that later requests and reads use.
 * Each bind or call takes a fresh call number, against which its reply is matched.
 */
#include "remote/smb/RpcClient.h"

namespace sandpiper::smb {

namespace {

// What we offer to send and to receive per fragment; the server's answer may lower both.
constexpr std::uint16_t kOfferedFragment = 65280;

RpcOutcome pipe_failure(const SmbOutcome& o) {
    RpcOutcome r;
    r.kind = RpcOutcome::Kind::Pipe;
    r.pipe = o;
    return r;
}

// `status` lands in fault_status, which carries the fault code for Fault and the server's reason
// for BindRefused.
RpcOutcome of(RpcOutcome::Kind k, std::uint32_t status = 0) {
    RpcOutcome r;
    r.kind = k;
    r.fault_status = status;
    return r;
}

}  // namespace

// `fragments` must hold at least one element. Of three, the first two are plainly written and the
// third goes out with the transceive, since the server answers only a complete request.
RpcOutcome RpcClient::exchange(const std::vector<Bytes>& fragments, Bytes& first, bool& more) {
    for (std::size_t i = 0; i + 1 < fragments.size(); ++i) {
        const auto o = pipe_.write(view(fragments[i]));
        if (!o.ok()) return pipe_failure(o);
    }
    const auto o = pipe_.transceive(view(fragments.back()), max_recv_, first, more);
    if (!o.ok()) return pipe_failure(o);
    return {};
}

RpcOutcome RpcClient::collect(std::uint32_t call_id, const Bytes& first, bool more, Bytes& stub) {
    rpc::ReplyAssembler reply{call_id};
    auto state = reply.feed(view(first));
    // Counts over the whole reply and is not reset by data. While `more` is set, sixteen empty
    // reads are put up with and the seventeenth ends the call; with `more` clear, the first one
    // does.
    int empty_reads = 0;
    while (state == rpc::ReplyAssembler::State::NeedMore) {
        Bytes chunk;
        const auto o = pipe_.read(max_recv_, chunk, more);
        if (!o.ok()) return pipe_failure(o);
        // A server that keeps answering with nothing would hold us for ever.
        if (chunk.empty() && (!more || ++empty_reads > 16)) return of(RpcOutcome::Kind::Malformed);
        state = reply.feed(view(chunk));
    }
    switch (state) {
        case rpc::ReplyAssembler::State::Done:
            // `stub` is written only here, so after a failure the caller's buffer is as it was.
            stub = reply.take_stub();
            return {};
        case rpc::ReplyAssembler::State::Fault:
            return of(RpcOutcome::Kind::Fault, reply.fault_status());
        case rpc::ReplyAssembler::State::NeedMore:
        case rpc::ReplyAssembler::State::Malformed:
            break;
    }
    return of(RpcOutcome::Kind::Malformed);
}

RpcOutcome RpcClient::bind(const rpc::SyntaxId& interface) {
    const std::uint32_t call_id = next_call_id_++;
    Bytes reply;
    bool more = false;
    const auto sent = exchange(
        {rpc::bind(call_id, kOfferedFragment, kOfferedFragment, interface, rpc::ndr_syntax())},
        reply, more);
    if (!sent.ok()) return sent;
    rpc::BindAck ack;
    rpc::PduHeader h;
    if (!rpc::parse_header(view(reply), h) || h.call_id != call_id ||
        !rpc::parse_bind_ack(view(reply), ack))
        return of(RpcOutcome::Kind::Malformed);
    if (!ack.accepted) return of(RpcOutcome::Kind::BindRefused, ack.reason);
    // The server's max_xmit_frag is what it will send us, its max_recv_frag what it takes.
    if (ack.max_recv < rpc::kRequestHeaderSize + 8 || ack.max_xmit < rpc::kHeaderSize + 8)
        return of(RpcOutcome::Kind::Malformed);
    // The directions cross over: what the server can receive limits what we send, and the reverse.
    // An answer of 4280 is taken as it is, while 65535 is held to the 65280 offered.
    max_xmit_ = std::min(ack.max_recv, kOfferedFragment);
    max_recv_ = std::min(ack.max_xmit, kOfferedFragment);
    return {};
}

RpcOutcome RpcClient::call(std::uint16_t opnum, ByteView stub, Bytes& reply) {
    const std::uint32_t call_id = next_call_id_++;
    Bytes first;
    bool more = false;
    // The stub is split to fit max_xmit_, so a long one becomes several fragments under the same
    // call number.
    const auto sent = exchange(rpc::request(call_id, 0, opnum, stub, max_xmit_), first, more);
    if (!sent.ok()) return sent;
    return collect(call_id, first, more, reply);
}

}  // namespace sandpiper::smb
