#pragma once

#include <optional>
#include <string_view>

namespace sandpiper::smb {

// Which mechanism logs on to the hosts.
enum class LogonMode {
    Auto,      // Kerberos when a ticket and the host's name can be had, else NTLMv2
    Kerberos,  // Kerberos alone
    Ntlm,      // NTLMv2 alone, as before Kerberos was known
};

// The mode one of the words auto, kerberos or ntlm names, in any case; an empty text is
// auto. Nothing for any other text.
std::optional<LogonMode> parse_logon_mode(std::string_view text);

}  // namespace sandpiper::smb
