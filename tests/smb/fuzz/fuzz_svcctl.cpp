// Every svcctl reply this client decodes.
#include "remote/smb/Svcctl.h"
#include "tests/support/fuzz/FuzzTarget.h"

using namespace sandpiper::smb;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView in{data, size};
    // A reply that does not parse leaves every output as it was.
    constexpr std::uint32_t kUntouched = 0xA5A5A5A5;
    svcctl::Handle handle{};
    handle.fill(0xA5);
    std::uint32_t status = kUntouched;
    if (!svcctl::parse_handle_reply(in, handle, status)) {
        FUZZ_CHECK(status == kUntouched && handle[0] == 0xA5);
    }
    status = kUntouched;
    if (!svcctl::parse_status_only_reply(in, status)) FUZZ_CHECK(status == kUntouched);
    status = kUntouched;
    if (!svcctl::parse_change_config_reply(in, status)) FUZZ_CHECK(status == kUntouched);
    status = kUntouched;
    svcctl::ServiceStatus service_status;
    service_status.current_state = kUntouched;
    if (!svcctl::parse_service_status_reply(in, service_status, status))
        FUZZ_CHECK(service_status.current_state == kUntouched);
    svcctl::ServiceConfig config;
    std::uint32_t needed = kUntouched;
    if (svcctl::parse_service_config_reply(in, config, needed, status)) {
        // UTF-16 becomes at most three bytes of UTF-8 for every two read.
        const std::size_t text = config.binary_path.size() + config.load_order_group.size() +
                                 config.dependencies.size() + config.start_name.size() +
                                 config.display_name.size();
        FUZZ_CHECK(2 * text <= 3 * size);
    } else {
        FUZZ_CHECK(needed == kUntouched && config.display_name.empty());
    }
    return 0;
}
