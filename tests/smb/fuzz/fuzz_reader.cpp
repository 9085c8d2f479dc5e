// The bounds-checked reader itself: a failed read stays failed, the cursor only moves forward.
#include "remote/smb/Wire.h"
#include "tests/support/fuzz/FuzzTarget.h"

using namespace sandpiper::smb;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    ByteReader r{ByteView{data, size}};
    std::size_t last = 0;
    bool failed = false;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t op = data[i];
        std::uint16_t v16;
        std::uint32_t v32;
        std::uint64_t v64;
        ByteView piece;
        bool ok = false;
        switch (op % 6) {
            case 0:
                ok = r.u16le(v16);
                break;
            case 1:
                ok = r.u32le(v32);
                break;
            case 2:
                ok = r.u64le(v64);
                break;
            case 3:
                ok = r.bytes(op / 6, piece);
                break;
            case 4:
                ok = r.align(1u << (op % 4));
                break;
            default:
                ok = r.skip(op / 3);
                break;
        }
        if (failed) FUZZ_CHECK(!ok && r.failed());
        if (!ok) failed = true;
        FUZZ_CHECK(r.position() >= last && r.position() <= size);
        last = r.position();
        bool in_range = false;
        const ByteView w = r.window(op, size, in_range);
        FUZZ_CHECK(!in_range || w.size() == size);
    }
    return 0;
}
