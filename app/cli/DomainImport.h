#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Settings.h"
#include "app/cli/Hosts.h"

// hosts import --ad: the enabled computers of the operator's domain, by their DNS names, as
// hosts to add.
namespace sandpiper::cli {

struct DomainHosts {
    // Set when the directory could not be read; nothing is to be added then.
    std::string error;
    std::string server, base;  // the domain controller asked and the naming context read
    std::string principal;     // whose ticket the directory was read with
    struct Computer {
        std::string name;              // dNSHostName, or the cn when it has none
        std::string operating_system;  // as the directory holds it, possibly empty
        bool usable = false;           // a host name the inventory can take
    };
    std::vector<Computer> computers;
    std::vector<NewHost> hosts;  // the usable ones, in the directory's order
};

// Reads the domain's enabled computers with the operator's Kerberos ticket: from the
// credentials file's keytab or KRB5_CLIENT_KTNAME, the credential cache, or a domain
// account's password (the file's, or asked on the terminal). The domain is the realm of the
// ticket; its domain controllers are found by DNS unless `server` names one.
DomainHosts read_domain_hosts(const Settings& settings, const std::string& server);

// A computer whose name resolves to an address the inventory already holds: the PC added by
// its address, or found by discover.
struct KnownComputer {
    std::string name, address;
};

// Takes out of `domain.hosts` the computers whose names `resolve` turns into an address of
// `inventory`, so that one PC does not get a second row under its name. Nothing is looked
// up when the inventory holds no address.
std::vector<KnownComputer> drop_known_addresses(
    DomainHosts& domain, const std::vector<ListedHost>& inventory,
    const std::function<std::string(std::string_view name)>& resolve);

// The line of standard output for a computer: its name and operating system.
std::string domain_host_line(const DomainHosts::Computer& computer);

}  // namespace sandpiper::cli
