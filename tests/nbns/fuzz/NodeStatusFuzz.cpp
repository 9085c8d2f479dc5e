// Fuzz target for the node-status codec: any datagram at all goes through the decoders,
// and what they accept must hold together. Built against libFuzzer where the compiler has
// it, and always as a replay program over the corpus beside this file.

#include <cstdint>
#include <span>
#include <vector>

#include "base/Bytes.h"
#include "remote/nbns/NodeStatusCodec.h"
#include "tests/support/fuzz/FuzzTarget.h"

namespace {

using namespace sandpiper::nbns;
using sandpiper::ByteReader;

bool same(const NodeStatusResponse& a, const NodeStatusResponse& b) {
    if (a.transaction_id != b.transaction_id || a.unit_id != b.unit_id) return false;
    if (a.names.size() != b.names.size()) return false;
    for (std::size_t i = 0; i < a.names.size(); ++i) {
        if (a.names[i].name != b.names[i].name || a.names[i].flags != b.names[i].flags)
            return false;
    }
    return true;
}

void check_response(std::span<const std::uint8_t> data) {
    NodeStatusResponse parsed;
    std::size_t consumed = 0;
    if (decode_node_status_response(data, parsed, &consumed) != WireError::None) {
        FUZZ_CHECK(parsed.names.empty() && parsed.transaction_id == 0,
                   "failed decode wrote a result");
        return;
    }
    FUZZ_CHECK(consumed <= data.size(), "decode consumed more than the datagram");
    // What was accepted depends only on the bytes up to the answer record's end, and a
    // record cut short by even one byte is not accepted.
    NodeStatusResponse again;
    FUZZ_CHECK(decode_node_status_response(data.first(consumed), again) == WireError::None &&
                   same(parsed, again),
               "prefix up to the record's end decodes differently");
    FUZZ_CHECK(decode_node_status_response(data.first(consumed - 1), again) != WireError::None,
               "a response cut inside its record was accepted");
    // Our own encoding of what was read reads back the same.
    NodeStatusResponse round;
    FUZZ_CHECK(decode_node_status_response(encode_node_status_response(parsed), round) ==
                       WireError::None &&
                   same(parsed, round),
               "re-encoded response reads back differently");
}

void check_request(std::span<const std::uint8_t> data) {
    std::uint16_t id = 0;
    if (decode_node_status_request(data, id) != WireError::None) return;
    std::uint16_t again = 0;
    FUZZ_CHECK(
        decode_node_status_request(encode_node_status_request(id), again) == WireError::None &&
            again == id,
        "request round trip");
}

// The name query's decoders: a failed decode writes nothing, and what is accepted reads
// back the same from our own encoding of it.
void check_name_query(std::span<const std::uint8_t> data) {
    NameQueryResponse parsed;
    if (decode_name_query_response(data, parsed) != WireError::None) {
        FUZZ_CHECK(parsed.addresses.empty() && parsed.transaction_id == 0,
                   "failed name decode wrote a result");
    } else {
        FUZZ_CHECK(!parsed.addresses.empty(), "a positive answer without an address");
        NameQueryResponse round;
        FUZZ_CHECK(decode_name_query_response(encode_name_query_response(parsed), round) ==
                           WireError::None &&
                       round.name == parsed.name && round.addresses == parsed.addresses &&
                       round.transaction_id == parsed.transaction_id,
                   "re-encoded name response reads back differently");
    }
    std::uint16_t id = 0;
    NetbiosName name{};
    if (decode_name_query_request(data, id, name) != WireError::None) return;
    std::uint16_t id_again = 0;
    NetbiosName name_again{};
    FUZZ_CHECK(decode_name_query_request(encode_name_query_request(id, name, true), id_again,
                                         name_again) == WireError::None &&
                   id_again == id && name_again == name,
               "name request round trip");
}

// Drives the reader with reads chosen by the data itself: the cursor only moves forward,
// by exactly what a successful read took, and a failed reader stays failed.
void check_reader(std::span<const std::uint8_t> data) {
    ByteReader r{data};
    bool failed = false;
    for (std::size_t i = 0; i < data.size() && i < 64; ++i) {
        const std::size_t before = r.position();
        std::uint8_t b = 0;
        std::uint16_t h = 0;
        std::uint32_t w = 0;
        std::span<const std::uint8_t> piece;
        bool ok = false;
        std::size_t step = 0;
        switch (data[i] % 5) {
            case 0:
                ok = r.u8(b), step = 1;
                break;
            case 1:
                ok = r.u16be(h), step = 2;
                break;
            case 2:
                ok = r.u32be(w), step = 4;
                break;
            case 3:
                step = data[i] / 5u, ok = r.skip(step);
                break;
            default:
                step = data[i] / 5u, ok = r.bytes(step, piece);
                break;
        }
        FUZZ_CHECK(!(failed && ok), "a failed reader read again");
        FUZZ_CHECK(r.position() == (ok ? before + step : before), "cursor moved wrongly");
        FUZZ_CHECK(r.position() <= data.size(), "cursor past the end");
        failed = failed || !ok;
        FUZZ_CHECK(r.failed() == failed, "failure flag");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> datagram(data, size);
    check_response(datagram);
    check_request(datagram);
    check_name_query(datagram);
    check_reader(datagram);
    return 0;
}
