#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace sandpiper::smb {

// How long one host's remote calls may take in all, unless the operator says otherwise.
inline constexpr std::chrono::milliseconds kDefaultHostTimeout{60000};

// A number of seconds as SANDPIPER_HOST_TIMEOUT gives it ("90", "2.5"): more than zero and
// at most a day, to the millisecond. Anything else is no setting at all.
std::optional<std::chrono::milliseconds> parse_host_timeout(std::string_view text);

}  // namespace sandpiper::smb
