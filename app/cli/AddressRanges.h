#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sandpiper::cli {

// The addresses the operator names on the command line of `hosts add` and `discover`: one
// address, a range "10.0.0.1-10.0.0.40" (both ends included) or a block "10.0.0.0/24". A
// block's own address and its broadcast address are left out, as no PC has them; a /31 and
// a /32 keep every address they hold.

// The widest block taken, and how many addresses a command takes without --yes (a /22).
inline constexpr int kWidestPrefix = 16;
inline constexpr std::size_t kAddressesWithoutYes = 1024;

// A dotted IPv4 address of four numbers 0 to 255 (leading zeros allowed), as a host-order
// number; false for anything else.
bool parse_ipv4(std::string_view text, std::uint32_t& out);
std::string format_ipv4(std::uint32_t address);

// Whether `text` is written as an address, a range or a block (digits, dots, and one "-" or
// "/"), rather than a host name.
bool looks_like_addresses(std::string_view text);

// Appends the addresses `text` names, in ascending order. False, with `error` saying why in
// one line, for a text that is none of the three forms, a range that runs backwards or holds
// more than a /16, a block wider than a /16, or an address no single PC can have (0.x.x.x,
// multicast and the addresses above it): a query sent there would reach other hosts than
// those named.
bool expand_addresses(std::string_view text, std::vector<std::uint32_t>& out, std::string& error);

}  // namespace sandpiper::cli
