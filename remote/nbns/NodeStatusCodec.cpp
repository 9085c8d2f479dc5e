#include "remote/nbns/NodeStatusCodec.h"

#include <algorithm>
#include <utility>

#include "base/Bytes.h"
#include "remote/NetbiosName.h"

namespace sandpiper::nbns {

namespace {

constexpr std::uint16_t kResponseBit = 0x8000;
constexpr std::uint16_t kAuthoritativeAnswer = 0x0400;
constexpr unsigned kOpcodeShift = 11;
constexpr std::uint16_t kOpcodeMask = 0x0F;
constexpr std::uint16_t kRcodeMask = 0x0F;
constexpr std::uint8_t kLabelKindMask = 0xC0;
constexpr std::uint8_t kPointerLabel = 0xC0;

// The wildcard name: "*" and fifteen NULs.
void put_wildcard_name(ByteWriter& out) {
    NetbiosName wildcard{};
    wildcard[0] = '*';
    put_encoded_name(out, wildcard);
}

// Reads a name that put_encoded_name wrote: one 32-byte label of 'A' to 'P', then the end of the
// name or a scope, which is passed over.
WireError read_name(ByteReader& r, NetbiosName& name) {
    std::uint8_t length = 0;
    std::span<const std::uint8_t> label;
    if (!r.u8(length)) return WireError::Truncated;
    if (length != 2 * kNetbiosNameSize) return WireError::BadName;
    if (!r.bytes(length, label)) return WireError::Truncated;
    for (std::size_t i = 0; i < kNetbiosNameSize; ++i) {
        const std::uint8_t high = label[2 * i] - 'A';
        const std::uint8_t low = label[2 * i + 1] - 'A';
        if (high > 0x0F || low > 0x0F) return WireError::BadName;
        name[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    for (;;) {
        if (!r.u8(length)) return WireError::Truncated;
        if (length == 0) return WireError::None;
        if ((length & kLabelKindMask) != 0) return WireError::BadName;
        if (!r.skip(length)) return WireError::Truncated;
    }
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

// The rest of a resource record after its name: TYPE (`type` wanted, else `wrong_type`),
// CLASS IN, TTL, RDLENGTH, and RDATA as a view that lies inside the datagram.
WireError read_record_data(ByteReader& r, std::uint16_t type, WireError wrong_type,
                           std::span<const std::uint8_t>& rdata) {
    std::uint16_t got_type = 0;
    std::uint16_t klass = 0;
    std::uint32_t ttl = 0;
    std::uint16_t rdlength = 0;
    if (!r.u16be(got_type) || !r.u16be(klass) || !r.u32be(ttl) || !r.u16be(rdlength)) {
        return WireError::Truncated;
    }
    if (got_type != type || klass != kClassIn) return wrong_type;
    return r.bytes(rdlength, rdata) ? WireError::None : WireError::Truncated;
}

// The header of a positive response with an answer, and the questions it repeats; leaves
// `r` at the answer record.
WireError read_response_start(ByteReader& r, Header& h) {
    if (!read_header(r, h)) return WireError::Truncated;
    if ((h.flags & kResponseBit) == 0 || opcode_of(h.flags) != 0) return WireError::NotAResponse;
    if ((h.flags & kRcodeMask) != 0) return WireError::Negative;
    if (h.ancount == 0) return WireError::NoAnswer;
    for (std::uint16_t q = 0; q < h.qdcount; ++q) {
        if (const WireError e = skip_name(r); e != WireError::None) return e;
        if (!r.skip(4)) return WireError::Truncated;
    }
    return WireError::None;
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
        case WireError::NotNameRecord:
            return "not a name record";
    }
    return "unknown";
}

std::vector<std::uint8_t> encode_node_status_request(std::uint16_t transaction_id) {
    ByteWriter out;
    out.buf().reserve(50);
    out.u16be(transaction_id);
    out.u16be(0);  // a query, no flags: asked of one host, not broadcast
    out.u16be(1);  // QDCOUNT
    out.u16be(0);  // ANCOUNT
    out.u16be(0);  // NSCOUNT
    out.u16be(0);  // ARCOUNT
    put_wildcard_name(out);
    out.u16be(kTypeNbstat);
    out.u16be(kClassIn);
    return out.take();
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
    ByteWriter out;
    out.u16be(response.transaction_id);
    out.u16be(kResponseBit | kAuthoritativeAnswer);
    out.u16be(0);  // QDCOUNT
    out.u16be(1);  // ANCOUNT
    out.u16be(0);  // NSCOUNT
    out.u16be(0);  // ARCOUNT
    put_wildcard_name(out);
    out.u16be(kTypeNbstat);
    out.u16be(kClassIn);
    out.u16be(0);  // TTL, high half
    out.u16be(0);  // TTL, low half
    const std::size_t count = response.names.size() > 255 ? 255 : response.names.size();
    out.u16be(static_cast<std::uint16_t>(1 + count * (kNetbiosNameSize + 2) + kStatisticsSize));
    out.u8(static_cast<std::uint8_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        const NodeName& n = response.names[i];
        out.bytes(n.name);
        out.u16be(n.flags);
    }
    out.bytes(response.unit_id);
    out.zeros(kStatisticsSize - response.unit_id.size());
    return out.take();
}

WireError decode_node_status_response(std::span<const std::uint8_t> datagram,
                                      NodeStatusResponse& out, std::size_t* consumed) {
    ByteReader r{datagram};
    Header h;
    if (const WireError e = read_response_start(r, h); e != WireError::None) return e;
    if (const WireError e = skip_name(r); e != WireError::None) return e;
    std::span<const std::uint8_t> rdata;
    if (const WireError e = read_record_data(r, kTypeNbstat, WireError::NotNodeStatus, rdata);
        e != WireError::None) {
        return e;
    }
    const std::size_t rdata_offset = r.position() - rdata.size();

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

std::optional<NetbiosName> netbios_name(std::string_view name, std::uint8_t suffix) {
    if (name.empty() || name.size() > kNetbiosNameSize - 1) return std::nullopt;
    return padded_netbios_name(name, suffix);
}

std::vector<std::uint8_t> encode_name_query_request(std::uint16_t transaction_id,
                                                    const NetbiosName& name, bool broadcast) {
    constexpr std::uint16_t kRecursionDesired = 0x0100;
    constexpr std::uint16_t kBroadcast = 0x0010;
    ByteWriter out;
    out.buf().reserve(50);
    out.u16be(transaction_id);
    out.u16be(static_cast<std::uint16_t>(kRecursionDesired | (broadcast ? kBroadcast : 0)));
    out.u16be(1);  // QDCOUNT
    out.u16be(0);  // ANCOUNT
    out.u16be(0);  // NSCOUNT
    out.u16be(0);  // ARCOUNT
    put_encoded_name(out, name);
    out.u16be(kTypeNb);
    out.u16be(kClassIn);
    return out.take();
}

WireError decode_name_query_request(std::span<const std::uint8_t> datagram,
                                    std::uint16_t& transaction_id, NetbiosName& name) {
    ByteReader r{datagram};
    Header h;
    if (!read_header(r, h)) return WireError::Truncated;
    if ((h.flags & kResponseBit) != 0 || opcode_of(h.flags) != 0) return WireError::NotARequest;
    if (h.qdcount == 0) return WireError::NoAnswer;
    NetbiosName asked{};
    if (const WireError e = read_name(r, asked); e != WireError::None) return e;
    std::uint16_t type = 0;
    std::uint16_t klass = 0;
    if (!r.u16be(type) || !r.u16be(klass)) return WireError::Truncated;
    if (type != kTypeNb || klass != kClassIn) return WireError::NotNameRecord;
    transaction_id = h.id;
    name = asked;
    return WireError::None;
}

std::vector<std::uint8_t> encode_name_query_response(const NameQueryResponse& response) {
    ByteWriter out;
    out.u16be(response.transaction_id);
    out.u16be(kResponseBit | kAuthoritativeAnswer | 0x0100);  // AA, RD
    out.u16be(0);                                             // QDCOUNT
    out.u16be(1);                                             // ANCOUNT
    out.u16be(0);                                             // NSCOUNT
    out.u16be(0);                                             // ARCOUNT
    put_encoded_name(out, response.name);
    out.u16be(kTypeNb);
    out.u16be(kClassIn);
    out.u16be(0);       // TTL, high half
    out.u16be(0x0E10);  // TTL, low half
    const std::size_t count = std::min<std::size_t>(response.addresses.size(), 0xFFFF / 6);
    out.u16be(static_cast<std::uint16_t>(count * 6));
    for (std::size_t i = 0; i < count; ++i) {
        out.u16be(0);  // NB_FLAGS: a unique name of a B node
        out.bytes(response.addresses[i]);
    }
    return out.take();
}

WireError decode_name_query_response(std::span<const std::uint8_t> datagram,
                                     NameQueryResponse& out) {
    ByteReader r{datagram};
    Header h;
    if (const WireError e = read_response_start(r, h); e != WireError::None) return e;
    NameQueryResponse parsed;
    parsed.transaction_id = h.id;
    if (const WireError e = read_name(r, parsed.name); e != WireError::None) return e;
    std::span<const std::uint8_t> rdata;
    if (const WireError e = read_record_data(r, kTypeNb, WireError::NotNameRecord, rdata);
        e != WireError::None) {
        return e;
    }
    ByteReader body{rdata};
    while (body.remaining() > 0) {
        std::uint16_t flags = 0;
        std::span<const std::uint8_t> address;
        if (!body.u16be(flags) || !body.bytes(4, address)) return WireError::Truncated;
        parsed.addresses.push_back({address[0], address[1], address[2], address[3]});
    }
    if (parsed.addresses.empty()) return WireError::NoAnswer;
    out = std::move(parsed);
    return WireError::None;
}

}  // namespace sandpiper::nbns
