#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "remote/nbns/NodeStatusCodec.h"

namespace sandpiper {

struct NameQueryOptions {
    // Where the query goes: the limited broadcast of a B node by default, every computer
    // of this subnet; a dotted address asks that one name server alone.
    std::string server = "255.255.255.255";
    std::uint16_t port = nbns::kNameServicePort;
};

// RFC 1002's broadcast timing: three requests 250 ms apart, then the answer is given up.
inline constexpr std::chrono::milliseconds kNameQueryRetryInterval{250};
inline constexpr int kNameQueryAttempts = 3;

// Asks for the IPv4 address of the computer that holds the NetBIOS name `name` (its
// workstation name, suffix 0x00) with an RFC 1002 name query over UDP. Only a positive
// response to our own transaction, for the name asked, counts; from the server alone when
// one is named. The dotted address of its first entry, or the empty text when nobody
// answered within the wait or `name` is no NetBIOS name.
std::string query_name_address(std::string_view name, const NameQueryOptions& options = {});

}  // namespace sandpiper
