// Fuzz target for the memory resource list decoder: any value at all goes through it, and
// what it accepts must hold together. Built against libFuzzer where the compiler has it,
// and always as a replay program over the corpus beside this file.

#include <cstdint>
#include <string>
#include <string_view>

#include "probes/ResourceList.h"
#include "tests/support/fuzz/FuzzTarget.h"

using namespace sandpiper;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    const auto layout = resource_list_layout(value);
    const auto memory = resource_list_memory(value);
    FUZZ_CHECK(layout.has_value() == memory.has_value(), "a sum without a layout, or the reverse");
    if (!layout) return 0;
    FUZZ_CHECK(*layout == 16 || *layout == 20, "a descriptor size of neither layout");
    // A layout accounts for every byte: one byte more or less never fits the same one.
    const std::string longer = std::string(value) + '\0';
    FUZZ_CHECK(resource_list_layout(longer) != layout, "a trailing byte fits the same layout");
    if (size > 0)
        FUZZ_CHECK(resource_list_layout(value.substr(0, size - 1)) != layout,
                   "a value cut by one byte fits the same layout");
    return 0;
}
