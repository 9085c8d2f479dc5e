#include "remote/reach/HostName.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include "remote/nbns/NameQuery.h"
#include "remote/reach/Reachability.h"
#include "remote/smb/LogonChoice.h"

namespace sandpiper {

namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

std::string system_lookup(std::string_view name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(std::string(name).c_str(), nullptr, &hints, &found) != 0) return {};
    std::string address;
    for (const addrinfo* a = found; a != nullptr && address.empty(); a = a->ai_next) {
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) address = text;
    }
    ::freeaddrinfo(found);
    return address;
}

}  // namespace

bool Is_Host_Name(std::string_view typed) {
    const std::string_view name = trimmed(typed);
    bool letter = false;
    for (const char c : name) {
        const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!alpha && !(c >= '0' && c <= '9') && c != '-' && c != '_' && c != '.') return false;
        letter = letter || alpha;
    }
    return letter;
}

std::string stored_address(std::string_view held) {
    if (Is_Host_Name(held)) return std::string(trimmed(held));
    return Address_Check(held);
}

NameLookups default_name_lookups() {
    return {system_lookup, [](std::string_view name) { return query_name_address(name); }};
}

std::string Resolve_Host_Name(std::string_view name, const NameLookups& lookups) {
    const std::string_view host = trimmed(name);
    if (host.empty()) return {};
    if (lookups.system) {
        if (std::string address = lookups.system(host); !address.empty()) return address;
    }
    // A NetBIOS name has no dots and at most 15 characters.
    if (lookups.netbios && host.find('.') == std::string_view::npos && host.size() <= 15) {
        return lookups.netbios(host);
    }
    return {};
}

std::string Resolve_Host_Name(std::string_view name) {
    std::string address = Resolve_Host_Name(name, default_name_lookups());
    // The name typed is the first the host's Kerberos service is looked for under.
    smb::note_host_name(address, std::string(trimmed(name)));
    return address;
}

}  // namespace sandpiper
