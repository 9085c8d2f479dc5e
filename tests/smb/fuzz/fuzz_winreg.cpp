// Every winreg reply this client decodes.
#include "remote/smb/Winreg.h"
#include "tests/support/fuzz/FuzzTarget.h"

using namespace sandpiper::smb;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView in{data, size};
    winreg::Handle handle{};
    std::uint32_t status = 0;
    winreg::parse_handle_reply(in, handle, status);
    winreg::parse_status_reply(in, status);
    std::string name;
    if (winreg::parse_enum_key_reply(in, name, status)) FUZZ_CHECK(name.size() <= 2 * size);
    winreg::KeyInfo info;
    winreg::parse_query_info_key_reply(in, info, status);
    winreg::ValueReply value;
    if (winreg::parse_query_value_reply(in, value)) FUZZ_CHECK(value.data.size() <= size);
    winreg::MultipleValuesReply values;
    if (winreg::parse_query_multiple_values_reply(in, 3, values)) {
        std::size_t total = 0;
        for (const auto& v : values.values) total += v.data.size();
        FUZZ_CHECK(values.values.size() <= 3 && total <= 3 * size);
    }
    return 0;
}
