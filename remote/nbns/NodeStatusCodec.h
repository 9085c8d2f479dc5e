#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "remote/NetbiosName.h"

namespace sandpiper::nbns {

using sandpiper::kNetbiosNameSize;
using sandpiper::NetbiosName;

// The NetBIOS name service's NODE STATUS REQUEST and RESPONSE (RFC 1002 4.2.17, 4.2.18),
// as plain values, and their wire form. Both directions live here: the query sends requests
// and reads responses, and the tests' responder does the reverse with the same code.

inline constexpr std::uint16_t kNameServicePort = 137;
inline constexpr std::uint16_t kTypeNbstat = 0x0021;  // RFC 1002 4.2.1.3
inline constexpr std::uint16_t kClassIn = 0x0001;
inline constexpr std::size_t kStatisticsSize = 46;  // UNIT_ID through SESSION_DATA_PACKET_SIZE

using UnitId = std::array<std::uint8_t, 6>;

// One entry of NODE_NAME_ARRAY: the 16 name bytes as sent (15 characters and the suffix),
// and NAME_FLAGS.
struct NodeName {
    std::array<std::uint8_t, kNetbiosNameSize> name{};
    std::uint16_t flags = 0;
};

struct NodeStatusResponse {
    std::uint16_t transaction_id = 0;
    std::vector<NodeName> names;
    UnitId unit_id{};
};

enum class WireError {
    None,
    Truncated,      // a field, or a length the datagram claims, runs past its end
    NotAResponse,   // the R bit is clear, or the OPCODE is not a query
    NotARequest,    // the R bit is set, or the OPCODE is not a query
    Negative,       // a response with a non-zero RCODE
    NoAnswer,       // ANCOUNT (or QDCOUNT of a request) is zero
    BadName,        // a label length with the reserved top bits
    NotNodeStatus,  // the record or question is not NBSTAT, IN
    NotNameRecord,  // the record or question of a name query is not NB, IN
};

const char* to_string(WireError error);

// A request for the wildcard name "*" (an asterisk and fifteen NULs), NBSTAT, IN.
std::vector<std::uint8_t> encode_node_status_request(std::uint16_t transaction_id);

// The transaction ID of a node-status request, when `datagram` is one.
WireError decode_node_status_request(std::span<const std::uint8_t> datagram,
                                     std::uint16_t& transaction_id);

// A positive response naming the wildcard name, with the full statistics block: the unit ID
// and zeros for the counters.
std::vector<std::uint8_t> encode_node_status_response(const NodeStatusResponse& response);

// Reads the first answer record of a response. `out` is written only when the whole record,
// up to and including the unit ID, lies inside the datagram and inside its own RDLENGTH.
// `consumed`, when given, receives the offset just past the answer record.
WireError decode_node_status_response(std::span<const std::uint8_t> datagram,
                                      NodeStatusResponse& out, std::size_t* consumed = nullptr);

// NAME QUERY REQUEST and POSITIVE NAME QUERY RESPONSE (RFC 1002 4.2.12, 4.2.13): the
// IPv4 addresses that a NetBIOS name is registered under.
inline constexpr std::uint16_t kTypeNb = 0x0020;  // RFC 1002 4.2.1.3

// A computer name as NetBIOS registers it: upper case, blanks up to 15 bytes, then the
// suffix (0x00, the workstation service). Empty when `name` does not fit in 15 bytes.
std::optional<NetbiosName> netbios_name(std::string_view name, std::uint8_t suffix = 0x00);

struct NameQueryResponse {
    std::uint16_t transaction_id = 0;
    NetbiosName name{};
    std::vector<std::array<std::uint8_t, 4>> addresses;  // NB_ADDRESS of each ADDR_ENTRY
};

// `broadcast` sets the B flag, for a query sent to every node of the subnet.
std::vector<std::uint8_t> encode_name_query_request(std::uint16_t transaction_id,
                                                    const NetbiosName& name, bool broadcast);
WireError decode_name_query_request(std::span<const std::uint8_t> datagram,
                                    std::uint16_t& transaction_id, NetbiosName& name);
std::vector<std::uint8_t> encode_name_query_response(const NameQueryResponse& response);
// The answer's name and addresses; `out` is written only when the whole record parses.
WireError decode_name_query_response(std::span<const std::uint8_t> datagram,
                                     NameQueryResponse& out);

}  // namespace sandpiper::nbns
