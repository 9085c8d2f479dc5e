#include "app/cli/AddressRanges.h"

#include <charconv>

namespace sandpiper::cli {
namespace {

constexpr std::uint64_t kMostInRange = std::uint64_t{1} << (32 - kWidestPrefix);

bool parse_number(std::string_view text, unsigned limit, unsigned& out) {
    if (text.empty() || text.size() > 3) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size() && out <= limit;
}

// 0.0.0.0/8 means this network, 224/4 multicast and 240/4 reserved, ending in the limited
// broadcast address.
bool single_host(std::uint32_t address) {
    const std::uint32_t first = address >> 24;
    return first != 0 && first < 224;
}

bool host_addresses(std::uint32_t first, std::uint32_t last, std::string_view text,
                    std::vector<std::uint32_t>& out, std::string& error) {
    for (const std::uint32_t end : {first, last}) {
        if (!single_host(end)) {
            const std::string which = format_ipv4(end);
            error = std::string(text) + ": " + (which == text ? "" : which + " is ") +
                    "no single host's address";
            return false;
        }
    }
    for (std::uint64_t a = first; a <= last; ++a) out.push_back(static_cast<std::uint32_t>(a));
    return true;
}

}  // namespace

bool parse_ipv4(std::string_view text, std::uint32_t& out) {
    std::uint32_t value = 0;
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = part < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos) return false;
        unsigned number = 0;
        if (!parse_number(text.substr(0, dot), 255, number)) return false;
        value = value << 8 | number;
        text.remove_prefix(part < 3 ? dot + 1 : dot);
    }
    out = value;
    return true;
}

std::string format_ipv4(std::uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 0xFF) + "." +
           std::to_string(address >> 8 & 0xFF) + "." + std::to_string(address & 0xFF);
}

bool looks_like_addresses(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789./-") == std::string_view::npos;
}

bool expand_addresses(std::string_view text, std::vector<std::uint32_t>& out, std::string& error) {
    const std::string shown(text);
    if (!looks_like_addresses(text)) {
        error = shown + ": not an IPv4 address, range or block";
        return false;
    }
    if (const std::size_t slash = text.find('/'); slash != std::string_view::npos) {
        std::uint32_t base = 0;
        unsigned prefix = 0;
        if (!parse_ipv4(text.substr(0, slash), base) ||
            !parse_number(text.substr(slash + 1), 32, prefix)) {
            error = shown + ": not an address block (such as 10.0.0.0/24)";
            return false;
        }
        if (prefix < kWidestPrefix) {
            error = shown + ": a block takes at most /" + std::to_string(kWidestPrefix);
            return false;
        }
        const std::uint32_t size = std::uint32_t{1} << (32 - prefix);
        const std::uint32_t network = base & ~(size - 1);
        // A block's own address and broadcast address belong to no PC.
        const std::uint32_t inner = size > 2 ? 1 : 0;
        return host_addresses(network + inner, network + size - 1 - inner, text, out, error);
    }
    if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
        std::uint32_t first = 0, last = 0;
        if (!parse_ipv4(text.substr(0, dash), first) || !parse_ipv4(text.substr(dash + 1), last)) {
            error = shown + ": not an address range (such as 10.0.0.1-10.0.0.40)";
            return false;
        }
        if (last < first) {
            error = shown + ": the range ends before it starts";
            return false;
        }
        if (std::uint64_t{last} - first + 1 > kMostInRange) {
            error =
                shown + ": a range takes at most " + std::to_string(kMostInRange) + " addresses";
            return false;
        }
        return host_addresses(first, last, text, out, error);
    }
    std::uint32_t address = 0;
    if (!parse_ipv4(text, address)) {
        error = shown + ": not an IPv4 address, range or block";
        return false;
    }
    return host_addresses(address, address, text, out, error);
}

}  // namespace sandpiper::cli
