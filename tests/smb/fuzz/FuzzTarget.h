#pragma once

#include <cstddef>
#include <cstdint>

// Each fuzz target defines this, the libFuzzer entry point. Built without libFuzzer, the
// target is linked with a main() that replays its corpus and variations of it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// Stops the program when an invariant of a decoder does not hold.
#define FUZZ_CHECK(cond)      \
    do {                      \
        if (!(cond)) {        \
            __builtin_trap(); \
        }                     \
    } while (0)
