#include "remote/nbns/NodeStatusCodec.h"

#include <algorithm>
#include <utility>

#include "remote/nbns/ByteReader.h"

namespace sandpiper::nbns {

namespace {

constexpr std::uint16_t kResponseBit = 0x8000;
constexpr std::uint16_t kAuthoritativeAnswer = 0x0400;
constexpr unsigned kOpcodeShift = 11;
constexpr std::uint16_t kOpcodeMask = 0x0F;
constexpr std::uint16_t kRcodeMask = 0x0F;
constexpr std::uint8_t kLabelKindMask = 0xC0;
constexpr std::uint8_t kPointerLabel = 0xC0;

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

// The wildcard name in first-level encoding (RFC 1002 4.1): every byte of "*" and its
// fifteen NULs split into two nibbles, each sent as 'A' plus the nibble, as one 32-byte
// label with no scope.
void put_wildcard_name(std::vector<std::uint8_t>& out) {
    out.push_back(32);
    for (std::size_t i = 0; i < kNetbiosNameSize; ++i) {
        const std::uint8_t byte = i == 0 ? '*' : 0;
        out.push_back(static_cast<std::uint8_t>('A' + (byte >> 4)));
        out.push_back(static_cast<std::uint8_t>('A' + (byte & 0x0F)));
    }
    out.push_back(0);
}

// Steps over a domain-style name: labels up to the empty one, or up to a compression
// pointer, which ends the name in two bytes.
WireError skip_name(ByteReader& r) {
    for (;;) {
        std::uint8_t length = 0;
        if (!r.u8(length)) return WireError::Truncated;
        if (length == 0) return WireError::None;
        if ((length & kLabelKindMask) == kPointerLabel) {
            return r.skip(1) ? WireError::None : WireError::Truncated;
        }
        if ((length & kLabelKindMask) != 0) return WireError::BadName;
        if (!r.skip(length)) return WireError::Truncated;
    }
}

struct Header {
    std::uint16_t id = 0;
    std::uint16_t flags = 0;
    std::uint16_t qdcount = 0;
    std::uint16_t ancount = 0;
};

bool read_header(ByteReader& r, Header& h) {
    std::uint16_t nscount = 0;
    std::uint16_t arcount = 0;
    return r.u16be(h.id) && r.u16be(h.flags) && r.u16be(h.qdcount) && r.u16be(h.ancount) &&
           r.u16be(nscount) && r.u16be(arcount);
}

std::uint16_t opcode_of(std::uint16_t flags) {
    return static_cast<std::uint16_t>((flags >> kOpcodeShift) & kOpcodeMask);
}

}  // namespace

const char* to_string(WireError error) {
    switch (error) {
        case WireError::None:
            return "none";
        case WireError::Truncated:
            return "truncated";
        case WireError::NotAResponse:
            return "not a response";
        case WireError::NotARequest:
            return "not a request";
        case WireError::Negative:
            return "negative response";
        case WireError::NoAnswer:
            return "no answer record";
        case WireError::BadName:
            return "bad name label";
        case WireError::NotNodeStatus:
            return "not a node status record";
    }
    return "unknown";
}

std::vector<std::uint8_t> encode_node_status_request(std::uint16_t transaction_id) {
    std::vector<std::uint8_t> out;
    out.reserve(50);
    put16(out, transaction_id);
    put16(out, 0);  // a query, no flags: asked of one host, not broadcast
    put16(out, 1);  // QDCOUNT
    put16(out, 0);  // ANCOUNT
    put16(out, 0);  // NSCOUNT
    put16(out, 0);  // ARCOUNT
    put_wildcard_name(out);
    put16(out, kTypeNbstat);
    put16(out, kClassIn);
    return out;
}

WireError decode_node_status_request(std::span<const std::uint8_t> datagram,
                                     std::uint16_t& transaction_id) {
    ByteReader r{datagram};
    Header h;
    if (!read_header(r, h)) return WireError::Truncated;
    if ((h.flags & kResponseBit) != 0 || opcode_of(h.flags) != 0) return WireError::NotARequest;
    if (h.qdcount == 0) return WireError::NoAnswer;
    if (const WireError e = skip_name(r); e != WireError::None) return e;
    std::uint16_t type = 0;
    std::uint16_t klass = 0;
    if (!r.u16be(type) || !r.u16be(klass)) return WireError::Truncated;
    if (type != kTypeNbstat || klass != kClassIn) return WireError::NotNodeStatus;
    transaction_id = h.id;
    return WireError::None;
}

std::vector<std::uint8_t> encode_node_status_response(const NodeStatusResponse& response) {
    std::vector<std::uint8_t> out;
    put16(out, response.transaction_id);
    put16(out, kResponseBit | kAuthoritativeAnswer);
    put16(out, 0);  // QDCOUNT
    put16(out, 1);  // ANCOUNT
    put16(out, 0);  // NSCOUNT
    put16(out, 0);  // ARCOUNT
    put_wildcard_name(out);
    put16(out, kTypeNbstat);
    put16(out, kClassIn);
    put16(out, 0);  // TTL, high half
    put16(out, 0);  // TTL, low half
    const std::size_t count = response.names.size() > 255 ? 255 : response.names.size();
    put16(out, static_cast<std::uint16_t>(1 + count * (kNetbiosNameSize + 2) + kStatisticsSize));
    out.push_back(static_cast<std::uint8_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        const NodeName& n = response.names[i];
        out.insert(out.end(), n.name.begin(), n.name.end());
        put16(out, n.flags);
    }
    out.insert(out.end(), response.unit_id.begin(), response.unit_id.end());
    out.insert(out.end(), kStatisticsSize - response.unit_id.size(), 0);
    return out;
}

WireError decode_node_status_response(std::span<const std::uint8_t> datagram,
                                      NodeStatusResponse& out, std::size_t* consumed) {
    ByteReader r{datagram};
    Header h;
    if (!read_header(r, h)) return WireError::Truncated;
    if ((h.flags & kResponseBit) == 0 || opcode_of(h.flags) != 0) return WireError::NotAResponse;
    if ((h.flags & kRcodeMask) != 0) return WireError::Negative;
    if (h.ancount == 0) return WireError::NoAnswer;
    for (std::uint16_t q = 0; q < h.qdcount; ++q) {
        if (const WireError e = skip_name(r); e != WireError::None) return e;
        if (!r.skip(4)) return WireError::Truncated;
    }
    if (const WireError e = skip_name(r); e != WireError::None) return e;
    std::uint16_t type = 0;
    std::uint16_t klass = 0;
    std::uint32_t ttl = 0;
    std::uint16_t rdlength = 0;
    std::span<const std::uint8_t> rdata;
    if (!r.u16be(type) || !r.u16be(klass) || !r.u32be(ttl) || !r.u16be(rdlength)) {
        return WireError::Truncated;
    }
    if (type != kTypeNbstat || klass != kClassIn) return WireError::NotNodeStatus;
    const std::size_t rdata_offset = r.position();
    if (!r.bytes(rdlength, rdata)) return WireError::Truncated;

    // Everything below is read from RDATA alone, so a NUM_NAMES larger than the record
    // fails here instead of reaching into whatever follows it.
    ByteReader body{rdata};
    NodeStatusResponse parsed;
    parsed.transaction_id = h.id;
    std::uint8_t num_names = 0;
    if (!body.u8(num_names)) return WireError::Truncated;
    parsed.names.reserve(num_names);
    for (unsigned i = 0; i < num_names; ++i) {
        std::span<const std::uint8_t> name;
        NodeName entry;
        if (!body.bytes(kNetbiosNameSize, name) || !body.u16be(entry.flags)) {
            return WireError::Truncated;
        }
        std::copy(name.begin(), name.end(), entry.name.begin());
        parsed.names.push_back(entry);
    }
    std::span<const std::uint8_t> unit;
    if (!body.bytes(parsed.unit_id.size(), unit)) return WireError::Truncated;
    std::copy(unit.begin(), unit.end(), parsed.unit_id.begin());

    out = std::move(parsed);
    if (consumed) *consumed = rdata_offset + rdata.size();
    return WireError::None;
}

}  // namespace sandpiper::nbns
