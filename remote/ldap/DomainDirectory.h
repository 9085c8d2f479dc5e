#pragma once

#include <string>
#include <vector>

#include "remote/smb/KerberosLogon.h"

// The computers of the operator's Active Directory domain, read over LDAP (RFC 4511) with
// a SASL GSSAPI bind (RFC 4752) on the operator's Kerberos ticket.
namespace sandpiper::ldap {

// One computer object as the directory holds it; a value it does not have is empty.
struct DomainComputer {
    std::string name;              // cn, which every computer object has
    std::string dns_host_name;     // dNSHostName
    std::string operating_system;  // operatingSystem
};

struct DirectoryQuery {
    // The domain controller to ask ("dc1.office.test" or "dc1.office.test:389"); empty: the
    // ones the DNS SRV records _ldap._tcp.<domain> name, tried in their order.
    std::string server;
    // The domain's DNS name ("office.test"), for the SRV records and, when the server's
    // root entry names none, for the naming context (DC=office,DC=test).
    std::string dns_domain;
    // Entries asked for per page of the paged results control (RFC 2696).
    int page_size = 500;
    // Seconds that each network wait may take.
    int timeout_seconds = 10;
};

enum class DirectoryFailure {
    None,
    NoServer,      // no SRV record names a domain controller of the domain
    Unreachable,   // none of the domain controllers took the connection
    BindRefused,   // the SASL GSSAPI bind was refused, or could not be made
    SearchFailed,  // the search itself failed part-way
};

struct DirectoryResult {
    DirectoryFailure failure = DirectoryFailure::None;
    std::string words;                      // why it failed, for the operator; never a secret
    std::string server;                     // the domain controller that answered
    std::string base;                       // the naming context searched
    std::vector<DomainComputer> computers;  // the enabled ones, in the directory's order
    int pages = 0;
};

// The enabled computer objects of the domain, those without ACCOUNTDISABLE (0x2) in their
// userAccountControl, read with `ticket`'s credential.
DirectoryResult read_domain_computers(const smb::KerberosTicket& ticket,
                                      const DirectoryQuery& query);

}  // namespace sandpiper::ldap
