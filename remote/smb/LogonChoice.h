#pragma once

#include <memory>
#include <string>
#include <vector>

#include "remote/smb/Credentials.h"
#include "remote/smb/KerberosLogon.h"
#include "remote/smb/LogonMode.h"
#include "remote/smb/SmbSession.h"

namespace sandpiper::smb {

// A name the operator reached `address` by (typed, or read from the inventory), kept for the
// run as a candidate for the host's Kerberos name.
void note_host_name(const std::string& address, const std::string& name);
// The names noted for `address`, in the order they were noted.
std::vector<std::string> noted_host_names(const std::string& address);

// The host's fully qualified name for its cifs service: the names noted for `address`, a
// name without a dot joined with `dns_domain`, then the name the resolver gives the address
// back. A name counts only when it resolves to `address` itself. Empty with `why_not` set
// when none does.
std::string kerberos_host_name(const std::string& address, const std::string& dns_domain,
                               std::string& why_not);

// The Kerberos principal of an account: "alice@OFFICE.TEST" for a DNS domain, "alice" (the
// default realm) for a NetBIOS one or none.
std::string account_principal(const Credentials& account);

// The ticket for `account`, from its sources in their order: a keytab (the credentials
// file's, else `client_keytab`, KRB5_CLIENT_KTNAME), else the operator's cache, then a
// password. Null, with `failure` and `reason` saying why, when none gives one.
std::shared_ptr<KerberosTicket> ticket_for(const Credentials& account,
                                           const std::string& client_keytab,
                                           KerberosFailure& failure, std::string& reason);

// How a logon through log_on() ended.
struct LogonOutcome {
    SmbOutcome outcome;
    // The account as the operator knows it, for the words below.
    std::string account;
    // True when the host answered the failed SESSION_SETUP with an NT status of its own.
    bool server_answered = false;
    // Why it failed, in words for the operator; never a secret.
    std::string words;
};

// Logs on to the host at `address` over `smb` (negotiated) with the mechanism `mode` asks
// for and the host offers: never NTLM to a host that did not offer it, and in auto mode
// NTLMv2 when Kerberos cannot start or fails for a reason NTLM mends (no ticket, no name,
// no domain controller for the realm). A keytab of the account comes first, else
// `client_keytab` when it is not empty, else the operator's cache. The Kerberos name used is
// said on standard error.
LogonOutcome log_on(SmbSession& smb, const std::string& address, const Credentials& account,
                    LogonMode mode, const std::string& client_keytab = {});

}  // namespace sandpiper::smb
