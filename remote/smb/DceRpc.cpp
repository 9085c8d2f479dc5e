#include "remote/smb/DceRpc.h"

#include <algorithm>

namespace sandpiper::smb::rpc {

namespace {

void header(ByteWriter& w, PduType type, std::uint8_t flags, std::uint32_t call_id) {
    w.u8(5).u8(0).u8(static_cast<std::uint8_t>(type)).u8(flags);
    w.u8(0x10).u8(0).u8(0).u8(0);        // data representation: little-endian, ASCII, IEEE
    w.u16le(0).u16le(0).u32le(call_id);  // frag_length patched below, no auth
}

void finish(ByteWriter& w) {
    w.patch_u16le(8, static_cast<std::uint16_t>(w.size()));
}

void syntax(ByteWriter& w, const SyntaxId& s) {
    w.bytes(ByteView{s.uuid}).u16le(s.major).u16le(s.minor);
}

}  // namespace

SyntaxId winreg_syntax() {
    return SyntaxId{{0x01, 0xd0, 0x8c, 0x33, 0x44, 0x22, 0xf1, 0x31, 0xaa, 0xaa, 0x90, 0x00, 0x38,
                     0x00, 0x10, 0x03},
                    1,
                    0};
}

SyntaxId ndr_syntax() {
    return SyntaxId{{0x04, 0x5d, 0x88, 0x8a, 0xeb, 0x1c, 0xc9, 0x11, 0x9f, 0xe8, 0x08, 0x00, 0x2b,
                     0x10, 0x48, 0x60},
                    2,
                    0};
}

Bytes bind(std::uint32_t call_id, std::uint16_t max_xmit, std::uint16_t max_recv,
           const SyntaxId& abstract, const SyntaxId& transfer) {
    ByteWriter w;
    header(w, PduType::Bind, kFirstFrag | kLastFrag, call_id);
    w.u16le(max_xmit).u16le(max_recv).u32le(0);  // no association group yet
    w.u8(1).u8(0).u16le(0);                      // one presentation context
    w.u16le(0).u8(1).u8(0);                      // context id 0, one transfer syntax
    syntax(w, abstract);
    syntax(w, transfer);
    finish(w);
    return w.take();
}

std::vector<Bytes> request(std::uint32_t call_id, std::uint16_t context_id, std::uint16_t opnum,
                           ByteView stub, std::size_t max_fragment) {
    std::vector<Bytes> out;
    const std::size_t room =
        std::max<std::size_t>(max_fragment, kRequestHeaderSize + 8) - kRequestHeaderSize;
    // Stub pieces other than the last stay 8-aligned, as NDR data must be split.
    const std::size_t piece = room - room % 8;
    std::size_t done = 0;
    do {
        const std::size_t n = std::min(piece, stub.size() - done);
        std::uint8_t flags = 0;
        if (done == 0) flags |= kFirstFrag;
        if (done + n == stub.size()) flags |= kLastFrag;
        ByteWriter w;
        header(w, PduType::Request, flags, call_id);
        w.u32le(static_cast<std::uint32_t>(stub.size() - done)).u16le(context_id).u16le(opnum);
        w.bytes(stub.subspan(done, n));
        finish(w);
        out.push_back(w.take());
        done += n;
    } while (done < stub.size());
    return out;
}

bool parse_header(ByteView pdu, PduHeader& out) {
    ByteReader r{pdu};
    std::uint8_t version = 0, minor = 0, type = 0, flags = 0, drep = 0;
    PduHeader h;
    if (!r.u8(version) || !r.u8(minor) || !r.u8(type) || !r.u8(flags) || !r.u8(drep) ||
        !r.skip(3) || !r.u16le(h.frag_length) || !r.u16le(h.auth_length) || !r.u32le(h.call_id))
        return false;
    // Only little-endian integers are spoken here; a big-endian peer would need another coder.
    if (version != 5 || minor != 0 || (drep & 0xF0) != 0x10) return false;
    if (h.frag_length < kHeaderSize || h.frag_length > pdu.size()) return false;
    h.type = static_cast<PduType>(type);
    h.flags = flags;
    out = h;
    return true;
}

bool parse_bind_ack(ByteView pdu, BindAck& out) {
    PduHeader h;
    if (!parse_header(pdu, h)) return false;
    ByteReader r{pdu.first(h.frag_length)};
    r.skip(kHeaderSize);
    BindAck ack;
    if (h.type == PduType::BindNak) {
        if (!r.u16le(ack.reason)) return false;
        out = ack;
        return true;
    }
    if (h.type != PduType::BindAck) return false;
    std::uint16_t address_length = 0;
    std::uint8_t results = 0;
    std::uint16_t result = 0;
    if (!r.u16le(ack.max_xmit) || !r.u16le(ack.max_recv) || !r.skip(4) ||
        !r.u16le(address_length) || !r.skip(address_length) || !r.align(4) || !r.u8(results) ||
        !r.skip(3) || results < 1 || !r.u16le(result) || !r.u16le(ack.reason) || !r.skip(20))
        return false;
    ack.accepted = result == 0;
    out = ack;
    return true;
}

bool parse_response(ByteView pdu, ResponseFragment& out) {
    PduHeader h;
    if (!parse_header(pdu, h)) return false;
    if (h.type != PduType::Response && h.type != PduType::Fault) return false;
    ByteReader r{pdu.first(h.frag_length)};
    r.skip(kHeaderSize);
    std::uint32_t alloc_hint = 0;
    std::uint16_t context = 0;
    if (!r.u32le(alloc_hint) || !r.u16le(context) || !r.skip(2)) return false;
    ResponseFragment f;
    f.header = h;
    if (h.type == PduType::Fault) {
        if (!r.u32le(f.fault_status)) return false;
        f.fault = true;
        out = std::move(f);
        return true;
    }
    // An authentication trailer would follow the stub; none is negotiated on this pipe.
    if (h.auth_length != 0) return false;
    ByteView stub = r.rest();
    f.stub.assign(stub.begin(), stub.end());
    out = std::move(f);
    return true;
}

PduStream::Result PduStream::next(Bytes& pdu) {
    if (buffer_.size() < kHeaderSize) return Result::NeedMore;
    ByteReader r{view(buffer_)};
    std::uint16_t frag_length = 0;
    r.skip(8);
    r.u16le(frag_length);
    if (buffer_[0] != 5 || frag_length < kHeaderSize) return Result::Bad;
    if (buffer_.size() < frag_length) return Result::NeedMore;
    pdu.assign(buffer_.begin(), buffer_.begin() + frag_length);
    buffer_.erase(buffer_.begin(), buffer_.begin() + frag_length);
    return Result::Pdu;
}

ReplyAssembler::State ReplyAssembler::feed(ByteView bytes) {
    if (state_ != State::NeedMore) return state_;
    raw_bytes_ += bytes.size();
    if (raw_bytes_ > kMaxReplyBytes) return end_with(State::Malformed);
    stream_.feed(bytes);
    while (true) {
        Bytes pdu;
        const auto got = stream_.next(pdu);
        if (got == PduStream::Result::Bad) return end_with(State::Malformed);
        if (got == PduStream::Result::NeedMore) return state_;
        ResponseFragment fragment;
        if (!parse_response(view(pdu), fragment) || fragment.header.call_id != call_id_)
            return end_with(State::Malformed);
        if (fragment.fault) {
            fault_status_ = fragment.fault_status;
            return end_with(State::Fault);
        }
        const bool last = (fragment.header.flags & kLastFrag) != 0;
        if (fragments_ == 0 && !(fragment.header.flags & kFirstFrag))
            return end_with(State::Malformed);
        if (++fragments_ > kMaxReplyFragments) return end_with(State::Malformed);
        if (fragment.stub.empty() && !last) return end_with(State::Malformed);
        if (stub_.size() + fragment.stub.size() > kMaxReplyStub) return end_with(State::Malformed);
        stub_.insert(stub_.end(), fragment.stub.begin(), fragment.stub.end());
        if (last) {
            // Bytes left over belong to no call of ours.
            return end_with(stream_.empty() ? State::Done : State::Malformed);
        }
    }
}

}  // namespace sandpiper::smb::rpc
