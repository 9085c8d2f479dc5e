#include "app/cli/DomainImport.h"

#include <algorithm>
#include <set>

#include "app/AddressText.h"
#include "app/Summary.h"
#include "app/cli/AddressRanges.h"
#include "app/cli/CliConnector.h"
#include "base/AsciiText.h"
#include "remote/ldap/DomainDirectory.h"
#include "remote/smb/Credentials.h"
#include "remote/smb/LogonChoice.h"

namespace sandpiper::cli {

namespace {

// The longest address the inventory's System_Information column holds.
constexpr std::size_t kLongestStoredAddress = 255;

bool storable_name(const std::string& name) {
    return !name.empty() && name.size() <= kLongestStoredAddress && is_address_or_host_name(name);
}

}  // namespace

DomainHosts read_domain_hosts(const Settings& settings, const std::string& server) {
    DomainHosts out;
    // The directory is read with Kerberos whatever SANDPIPER_LOGON says of the PCs: it
    // takes no NTLM bind from us.
    smb::CredentialsSource source{
        settings.credentials,
        [](const smb::AskContext&) { return ask_credentials_on_terminal(smb::LogonMode::Auto); },
        smb::LogonMode::Auto, settings.client_keytab};
    std::string message;
    const std::optional<smb::Credentials> account = source.get("the domain", message);
    if (!account) {
        out.error =
            "reading the domain's computers needs a Kerberos ticket: run kinit, or give "
            "a keytab or a domain account (user@dns.domain) and its password in " +
            escape_controls(settings.credentials) + " (" + message + ")";
        return out;
    }
    smb::KerberosFailure failure = smb::KerberosFailure::None;
    std::string reason;
    const auto ticket = smb::ticket_for(*account, settings.client_keytab, failure, reason);
    if (!ticket) {
        const bool dns_domain = account->domain.find('.') != std::string::npos;
        if (!dns_domain && !account->kerberos) {
            out.error = smb::account_name(*account) +
                        " is not an account of a domain that Kerberos knows: write it with the "
                        "domain's DNS name (" +
                        account->user + "@office.example), or run kinit";
        } else {
            out.error = "cannot read the domain's computers: " + reason;
        }
        return out;
    }
    ldap::DirectoryQuery query;
    query.server = server;
    query.dns_domain = lower_ascii(ticket->realm());
    const ldap::DirectoryResult read = ldap::read_domain_computers(*ticket, query);
    if (read.failure != ldap::DirectoryFailure::None) {
        out.error = escape_controls(read.words);
        return out;
    }
    out.principal = ticket->principal();
    out.server = read.server;
    out.base = read.base;
    for (const ldap::DomainComputer& c : read.computers) {
        DomainHosts::Computer computer;
        computer.usable = storable_name(c.dns_host_name);
        computer.name = c.dns_host_name.empty() ? c.name : c.dns_host_name;
        computer.operating_system = c.operating_system;
        if (computer.usable) out.hosts.push_back({c.dns_host_name, {}, {}, {}});
        out.computers.push_back(std::move(computer));
    }
    return out;
}

std::vector<KnownComputer> drop_known_addresses(
    DomainHosts& domain, const std::vector<ListedHost>& inventory,
    const std::function<std::string(std::string_view name)>& resolve) {
    std::set<std::string> addresses;
    for (const ListedHost& h : inventory) {
        if (!h.address) continue;
        const std::string key = host_key(*h.address);
        std::uint32_t number = 0;
        if (parse_ipv4(key, number)) addresses.insert(key);
    }
    std::vector<KnownComputer> known;
    if (addresses.empty()) return known;
    std::erase_if(domain.hosts, [&](const NewHost& host) {
        // A name already in the inventory is told apart by add_hosts itself.
        const std::string address = resolve(host.address);
        if (address.empty() || !addresses.contains(host_key(address))) return false;
        known.push_back({host.address, address});
        return true;
    });
    return known;
}

std::string domain_host_line(const DomainHosts::Computer& computer) {
    constexpr std::size_t kNameColumn = 30;
    std::string line = escape_controls(computer.name);
    line.resize(std::max(line.size(), kNameColumn), ' ');
    line += "  ";
    line += computer.operating_system.empty() ? "-" : escape_controls(computer.operating_system);
    return line + "\n";
}

}  // namespace sandpiper::cli
