#include <gtest/gtest.h>

#include "remote/smb/LogonMode.h"

namespace sandpiper::smb {
namespace {

// The logon mode takes its three words in any case, and an empty text as auto; any other
// text is none of them.
TEST(LogonMode, ItsThreeWordsInAnyCase) {
    struct Case {
        std::string text;
        std::optional<LogonMode> mode;
    } cases[] = {
        {"", LogonMode::Auto},     {"auto", LogonMode::Auto}, {"Kerberos", LogonMode::Kerberos},
        {"NTLM", LogonMode::Ntlm}, {"ntlmv2", std::nullopt},  {" ntlm", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_logon_mode(c.text), c.mode);
    }
}

}  // namespace
}  // namespace sandpiper::smb
