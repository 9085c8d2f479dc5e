#include "remote/EnvironmentSwitch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/ScopedEnv.h"

namespace sandpiper {
namespace {

// Only the one word turns a switch on; a value that is neither it nor blank is said, not
// taken, and a case that differs is such a value.
TEST(EnvironmentSwitch, OnlyItsWordTurnsItOnAndAnyOtherValueIsSaid) {
    struct Case {
        std::optional<std::string> value;
        bool on;
        std::string warning;
    };
    const Case cases[] = {
        {std::nullopt, false, ""},
        {"", false, ""},
        {"required", true, ""},
        {"Required", false,
         "SANDPIPER_TEST_SWITCH=Required is not \"required\"; the switch stays off"},
        {"yes", false, "SANDPIPER_TEST_SWITCH=yes is not \"required\"; the switch stays off"},
    };
    for (const Case& c : cases) {
        const test::ScopedEnv env("SANDPIPER_TEST_SWITCH", c.value);
        std::string warning;
        EXPECT_EQ(switch_from_environment("SANDPIPER_TEST_SWITCH", "required",
                                          "the switch stays off", warning),
                  c.on)
            << c.value.value_or("(unset)");
        EXPECT_EQ(warning, c.warning);
    }
}

}  // namespace
}  // namespace sandpiper
