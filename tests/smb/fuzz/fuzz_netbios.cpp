// NetBIOS session service framing, fed in pieces of changing size.
#include "remote/smb/NetBios.h"
#include "tests/support/fuzz/FuzzTarget.h"

using namespace sandpiper::smb;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    netbios::FrameReader reader;
    std::size_t fed = 0, taken = 0;
    bool bad = false;
    while (fed < size) {
        // The first byte of the input, when there is one, decides the piece size.
        const std::size_t piece = std::min<std::size_t>(size - fed, 1 + (size ? data[0] % 97 : 0));
        reader.feed(ByteView{data + fed, piece});
        fed += piece;
        while (true) {
            std::uint8_t type = 0;
            Bytes payload;
            const auto r = reader.next(type, payload);
            if (r == netbios::FrameReader::Result::Bad) {
                bad = true;
                // A bad stream stays bad.
                FUZZ_CHECK(reader.next(type, payload) == netbios::FrameReader::Result::Bad);
                break;
            }
            if (r == netbios::FrameReader::Result::NeedMore) break;
            taken += 4 + payload.size();
            FUZZ_CHECK(taken <= fed);
        }
        if (bad) break;
    }
    return 0;
}
