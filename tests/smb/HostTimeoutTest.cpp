#include "remote/smb/HostTimeout.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sandpiper::smb {
namespace {

TEST(HostTimeoutSetting, ReadsSecondsAndRefusesWhatIsNoDeadline) {
    using std::chrono::milliseconds;
    struct Case {
        const char* text;
        std::optional<milliseconds> expected;
    };
    // Plain decimals pass from 0.001 up to and including 86400 seconds, so 2.5 gives 2500 ms while
    // 86400.5 is refused. Signs, exponents, hex, units, blanks and empty text are refused rather
    // than read in part.
    const Case cases[] = {
        {"60", milliseconds(60000)}, {"2.5", milliseconds(2500)},
        {"0.001", milliseconds(1)},  {"86400", milliseconds(86400000)},
        {"0", std::nullopt},         {"0.0004", std::nullopt},  // finer than a millisecond
        {"86400.5", std::nullopt},   {"99999999999999999999", std::nullopt},
        {"-5", std::nullopt},        {"+5", std::nullopt},
        {"1e3", std::nullopt},       {"0x10", std::nullopt},
        {"5s", std::nullopt},        {" 5", std::nullopt},
        {".", std::nullopt},         {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_host_timeout(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace sandpiper::smb
