#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Each fuzz target defines this, the libFuzzer entry point. Built without libFuzzer, the
// target is linked with a main() that replays its corpus and variations of it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace sandpiper::fuzz {

// Names the invariant that broke and stops the program: libFuzzer and the replay alike take
// the crash for a finding, and the name says which one it was.
[[noreturn]] inline void invariant_broken(const char* condition, const char* file, int line,
                                          const char* why = nullptr) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s%s%s\n", file, line, why ? why : "",
                 why ? ": " : "", condition);
    std::abort();
}

}  // namespace sandpiper::fuzz

// Stops the program when an invariant of a decoder does not hold; an optional second argument
// says in words what went wrong.
#define FUZZ_CHECK(cond, ...)                                                         \
    do {                                                                              \
        if (!(cond))                                                                  \
            ::sandpiper::fuzz::invariant_broken(#cond, __FILE__,                      \
                                                __LINE__ __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)
