#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "remote/smb/Wire.h"

namespace sandpiper::smb {

// Connection-oriented DCE/RPC PDUs (MS-RPCE 2.2.2, C706 chapter 12), little-endian NDR only.
namespace rpc {

enum class PduType : std::uint8_t {
    Request = 0,
    Response = 2,
    Fault = 3,
    Bind = 11,
    BindAck = 12,
    BindNak = 13,
};

inline constexpr std::uint8_t kFirstFrag = 0x01;
inline constexpr std::uint8_t kLastFrag = 0x02;
inline constexpr std::size_t kHeaderSize = 16;
inline constexpr std::size_t kRequestHeaderSize = 24;

struct SyntaxId {
    std::array<std::uint8_t, 16> uuid{};  // in wire order
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
};

// winreg 338cd001-2244-31f1-aaaa-900038001003 v1.0 (MS-RRP 1.9) and NDR 2.0.
SyntaxId winreg_syntax();
SyntaxId ndr_syntax();

struct PduHeader {
    PduType type = PduType::Request;
    std::uint8_t flags = 0;
    std::uint16_t frag_length = 0;
    std::uint16_t auth_length = 0;
    std::uint32_t call_id = 0;
};

Bytes bind(std::uint32_t call_id, std::uint16_t max_xmit, std::uint16_t max_recv,
           const SyntaxId& abstract, const SyntaxId& transfer);
// The REQUEST fragments for one call, none longer than `max_fragment`.
std::vector<Bytes> request(std::uint32_t call_id, std::uint16_t context_id, std::uint16_t opnum,
                           ByteView stub, std::size_t max_fragment);

bool parse_header(ByteView pdu, PduHeader& out);

struct BindAck {
    std::uint16_t max_xmit = 0;
    std::uint16_t max_recv = 0;
    bool accepted = false;
    std::uint16_t reason = 0;  // provider reason when not accepted, or BIND_NAK's reason
};
bool parse_bind_ack(ByteView pdu, BindAck& out);

// One RESPONSE or FAULT fragment.
struct ResponseFragment {
    PduHeader header;
    Bytes stub;
    bool fault = false;
    std::uint32_t fault_status = 0;
};
bool parse_response(ByteView pdu, ResponseFragment& out);

// Cuts a byte stream read from the pipe into whole PDUs by their frag_length.
class PduStream {
  public:
    enum class Result { Pdu, NeedMore, Bad };
    void feed(ByteView bytes) { buffer_.insert(buffer_.end(), bytes.begin(), bytes.end()); }
    Result next(Bytes& pdu);
    bool empty() const { return buffer_.empty(); }

  private:
    Bytes buffer_;
};

// What one call's reply may cost at most. No winreg reply of ours comes near any of them;
// a peer that keeps sending is cut off at the first bound it passes.
inline constexpr std::size_t kMaxReplyStub = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxReplyFragments = 8192;
// The stub bound plus the headers of the most fragments, rounded up.
inline constexpr std::size_t kMaxReplyBytes = kMaxReplyStub + 1024 * 1024;

// Gathers the RESPONSE fragments of one call from the bytes read off the pipe. The reply is
// refused as soon as it passes one of the bounds above, or sends a fragment that carries
// nothing and is not the last: such a fragment moves the call no nearer its end.
class ReplyAssembler {
  public:
    enum class State { NeedMore, Done, Fault, Malformed };
    explicit ReplyAssembler(std::uint32_t call_id) : call_id_(call_id) {}

    // Takes the bytes of one read; NeedMore asks for the next read.
    State feed(ByteView bytes);
    State state() const { return state_; }
    // The whole stub once Done.
    Bytes take_stub() { return std::move(stub_); }
    std::uint32_t fault_status() const { return fault_status_; }
    std::size_t fragments() const { return fragments_; }

  private:
    State end_with(State s) { return state_ = s; }

    std::uint32_t call_id_;
    PduStream stream_;
    Bytes stub_;
    std::size_t fragments_ = 0;
    std::size_t raw_bytes_ = 0;
    std::uint32_t fault_status_ = 0;
    State state_ = State::NeedMore;
};

}  // namespace rpc
}  // namespace sandpiper::smb
