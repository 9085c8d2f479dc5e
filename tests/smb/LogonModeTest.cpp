#include <gtest/gtest.h>

#include "remote/smb/LogonChoice.h"
#include "tests/support/ScopedEnv.h"

namespace sandpiper::smb {
namespace {

// SANDPIPER_LOGON takes its three words in any case; anything else is auto, said once.
TEST(LogonMode, ReadFromTheEnvironment) {
    struct Case {
        std::optional<std::string> value;
        LogonMode mode;
        bool warned;
    } cases[] = {
        {std::nullopt, LogonMode::Auto, false}, {"", LogonMode::Auto, false},
        {"auto", LogonMode::Auto, false},       {"Kerberos", LogonMode::Kerberos, false},
        {"NTLM", LogonMode::Ntlm, false},       {"ntlmv2", LogonMode::Auto, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        test::ScopedEnv env{"SANDPIPER_LOGON", c.value};
        std::string warning;
        EXPECT_EQ(logon_mode_from_environment(&warning), c.mode);
        EXPECT_EQ(!warning.empty(), c.warned) << warning;
    }
}

}  // namespace
}  // namespace sandpiper::smb
