#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace sandpiper {

// Whether the text typed as an address is a host name instead: letters, digits, '-', '_'
// and '.', at least one of them a letter, with blanks around them allowed. A text of
// digits and dots alone stays an address, however malformed, and keeps its old course.
bool Is_Host_Name(std::string_view typed);

// The address a host row's programs and notes are stored under: a host name as the row
// holds it (blanks around it dropped), since its address may change from one survey to the
// next; anything else as Address_Check normalises it.
std::string stored_address(std::string_view held);

// The two ways a host name is looked up, in order; each gives a dotted IPv4 address or the
// empty text. Tests replace them.
struct NameLookups {
    std::function<std::string(std::string_view name)> system;   // the system resolver
    std::function<std::string(std::string_view name)> netbios;  // an RFC 1002 name query
};
NameLookups default_name_lookups();

// The IPv4 address of the host `name` (blanks around it dropped): the system resolver
// first (hosts file, DNS), then a NetBIOS name query for a name that fits NetBIOS. Empty
// when neither knows it.
std::string Resolve_Host_Name(std::string_view name, const NameLookups& lookups);
std::string Resolve_Host_Name(std::string_view name);

}  // namespace sandpiper
