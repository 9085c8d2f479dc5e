#include "remote/smb/LogonChoice.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "base/AsciiText.h"
#include "remote/smb/KerberosLogon.h"
#include "remote/smb/Smb2Messages.h"
#include "remote/smb/Spnego.h"

namespace sandpiper::smb {

namespace {

struct NameHints {
    std::mutex mutex;
    std::map<std::string, std::vector<std::string>> by_address;
};

NameHints& hints() {
    static NameHints h;
    return h;
}

bool resolves_to(const std::string& name, const std::string& address) {
    addrinfo hints_in{};
    hints_in.ai_family = AF_INET;
    hints_in.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints_in, &found) != 0) return false;
    bool match = false;
    for (const addrinfo* a = found; a != nullptr && !match; a = a->ai_next) {
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        match =
            ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr && address == text;
    }
    ::freeaddrinfo(found);
    return match;
}

std::string reverse_name(const std::string& address) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) return {};
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr,
                      0, NI_NAMEREQD) != 0)
        return {};
    return host;
}

bool is_address(const std::string& text) {
    in_addr a{};
    return ::inet_pton(AF_INET, text.c_str(), &a) == 1;
}

bool offers(const std::vector<Bytes>& mechanisms, const std::vector<Bytes>& wanted) {
    // A server that names no mechanism in its NEGOTIATE leaves the choice to us.
    if (mechanisms.empty()) return true;
    return std::any_of(wanted.begin(), wanted.end(), [&](const Bytes& oid) {
        return std::find(mechanisms.begin(), mechanisms.end(), oid) != mechanisms.end();
    });
}

// The operator's client keytab (KRB5_CLIENT_KTNAME), one holder for the run, so that its
// ticket is got once and kept in memory rather than in the operator's default cache.
std::shared_ptr<TicketHolder> client_keytab_holder(const std::string& path) {
    if (path.empty()) return nullptr;
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<TicketHolder>> holders;
    std::lock_guard lock{mutex};
    auto& holder = holders[path];
    if (!holder) {
        TicketSource source;
        source.kind = TicketSource::Kind::Keytab;
        source.keytab = path;
        holder = std::make_shared<TicketHolder>(std::move(source));
    }
    return holder;
}

}  // namespace

std::shared_ptr<KerberosTicket> ticket_for(const Credentials& account,
                                           const std::string& client_keytab,
                                           KerberosFailure& failure, std::string& reason) {
    const std::string principal = account_principal(account);
    std::shared_ptr<TicketHolder> keytab;
    if (account.kerberos && account.kerberos->kind() == TicketSource::Kind::Keytab)
        keytab = account.kerberos;
    else
        keytab = client_keytab_holder(client_keytab);
    std::shared_ptr<KerberosTicket> ticket;
    if (keytab) {
        ticket = keytab->get(principal, failure, reason);
    } else {
        TicketSource cache;
        cache.principal = principal;
        ticket = KerberosTicket::acquire(cache, failure, reason);
    }
    if (!ticket && account.kerberos && account.kerberos->kind() == TicketSource::Kind::Password)
        ticket = account.kerberos->get(principal, failure, reason);
    return ticket;
}

namespace {

bool ntlm_can_mend(KerberosFailure f) {
    switch (f) {
        case KerberosFailure::NoTicket:
        case KerberosFailure::Expired:
        case KerberosFailure::NoKdc:
        case KerberosFailure::UnknownService:
            return true;
        default:
            return false;
    }
}

// Words for the NT statuses by which a domain refuses an NTLM logon.
std::string ntlm_refusal_words(std::uint32_t status) {
    switch (status) {
        case nt_status::kNtlmBlocked:
            return "NTLM is blocked on this PC or its domain: a Kerberos logon is needed";
        case nt_status::kNoLogonServers:
        case nt_status::kNoSuchDomainServer:
            return "the PC cannot reach its domain controller";
        default:
            return {};
    }
}

}  // namespace

std::optional<LogonMode> parse_logon_mode(std::string_view text) {
    const std::string v = lower_ascii(text);
    if (v.empty() || v == "auto") return LogonMode::Auto;
    if (v == "kerberos") return LogonMode::Kerberos;
    if (v == "ntlm") return LogonMode::Ntlm;
    return std::nullopt;
}

void note_host_name(const std::string& address, const std::string& name) {
    if (address.empty() || name.empty()) return;
    auto& h = hints();
    std::lock_guard lock{h.mutex};
    auto& names = h.by_address[address];
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

std::vector<std::string> noted_host_names(const std::string& address) {
    auto& h = hints();
    std::lock_guard lock{h.mutex};
    const auto it = h.by_address.find(address);
    return it == h.by_address.end() ? std::vector<std::string>{} : it->second;
}

std::string kerberos_host_name(const std::string& address, const std::string& dns_domain,
                               std::string& why_not) {
    std::vector<std::string> candidates = noted_host_names(address);
    for (auto& name : candidates) {
        if (!name.empty() && name.back() == '.') name.pop_back();
        if (name.find('.') == std::string::npos && !dns_domain.empty()) name += "." + dns_domain;
    }
    if (const auto back = reverse_name(address); !back.empty()) candidates.push_back(back);
    std::string refused;
    for (const auto& name : candidates) {
        // A host's name is a DNS name: a dotted number is no name of it.
        if (name.find('.') == std::string::npos || is_address(name)) continue;
        if (resolves_to(name, address)) return lower_ascii(name);
        if (refused.empty()) refused = name;
    }
    why_not = refused.empty() ? "no name for " + address +
                                    " is known (type the PC's name rather than its address)"
                              : "the name " + refused + " does not resolve back to " + address;
    return {};
}

std::string account_principal(const Credentials& account) {
    if (account.user.empty()) return {};
    if (account.domain.find('.') != std::string::npos)
        return account.user + "@" + upper_ascii(account.domain);
    return account.user;
}

namespace {

// `result` as a refusal of our own, told in `words`.
LogonOutcome& refuse_logon(LogonOutcome& result, std::string words) {
    result.outcome = SmbOutcome::of(SmbOutcome::Kind::LogonFailure, nt_status::kLogonFailure);
    result.words = std::move(words);
    return result;
}

// What the host offers for a logon.
struct Offered {
    bool ntlm = false;
    bool kerberos = false;
};

// The Kerberos part of a logon: true when it has the last word in `result` (the logon, or a
// refusal that NTLM does not mend), false with `words` saying why NTLM is tried instead.
bool kerberos_settles(SmbSession& smb, const std::string& address, const Credentials& account,
                      LogonMode mode, const std::string& client_keytab, Offered offered,
                      LogonOutcome& result, std::string& words) {
    KerberosFailure failure = KerberosFailure::None;
    auto ticket = ticket_for(account, client_keytab, failure, words);
    std::string host;
    if (ticket) {
        result.account = ticket->principal();
        std::string dns_domain = account.domain.find('.') != std::string::npos
                                     ? lower_ascii(account.domain)
                                     : lower_ascii(ticket->realm());
        host = kerberos_host_name(address, dns_domain, words);
        if (host.empty()) failure = KerberosFailure::UnknownService;
    }
    const bool ntlm_possible = mode != LogonMode::Kerberos && offered.ntlm && account.has_password;
    if (!ticket || host.empty()) {
        if (!ntlm_possible) {
            refuse_logon(result, words);
            return true;
        }
        // An office without Kerberos has no ticket to speak of: its NTLM logons are told as
        // they always were.
        if (!ticket && failure == KerberosFailure::NoTicket) words.clear();
        return false;
    }
    KerberosLogon kerberos{ticket, host};
    std::fprintf(stderr, "sandpiper: Kerberos logon to %s as %s for %s\n", address.c_str(),
                 ticket->principal().c_str(), kerberos.service().c_str());
    result.outcome = smb.authenticate(kerberos);
    if (result.outcome.ok()) return true;
    failure = kerberos.failure();
    words = kerberos.refusal_reason();
    if (words.empty()) words = "the host refused the Kerberos logon to " + kerberos.service();
    if (ntlm_possible && ntlm_can_mend(failure)) return false;
    if (result.outcome.kind == SmbOutcome::Kind::LogonFailure ||
        result.outcome.kind == SmbOutcome::Kind::Server) {
        result.server_answered = kerberos.credentials_sent() && result.outcome.nt_status != 0 &&
                                 failure == KerberosFailure::None;
        result.words = words;
    }
    return true;
}

}  // namespace

LogonOutcome log_on(SmbSession& smb, const std::string& address, const Credentials& account,
                    LogonMode mode, const std::string& client_keytab) {
    LogonOutcome result;
    result.account = account_name(account);
    const auto& mechanisms = smb.server_mechanisms();
    const Offered offered{offers(mechanisms, {spnego::ntlm_oid()}),
                          offers(mechanisms, {spnego::ms_kerberos_oid(), spnego::kerberos_oid()})};
    std::string kerberos_words;
    if (mode != LogonMode::Ntlm && offered.kerberos) {
        if (kerberos_settles(smb, address, account, mode, client_keytab, offered, result,
                             kerberos_words))
            return result;
    } else if (mode == LogonMode::Kerberos) {
        return refuse_logon(result, "this PC offers no Kerberos logon");
    }

    if (!offered.ntlm)
        return refuse_logon(result, "this PC offers Kerberos alone: a Kerberos logon is needed");
    if (!account.has_password)
        return refuse_logon(result,
                            "no password is given for an NTLM logon of " + account_name(account));
    result.account = account_name(account);
    result.outcome = smb.authenticate(account);
    if (result.outcome.ok()) return result;
    result.server_answered = result.outcome.nt_status != 0;
    result.words = ntlm_refusal_words(result.outcome.nt_status);
    if (!kerberos_words.empty())
        result.words +=
            (result.words.empty() ? "" : "; ") + std::string("Kerberos: ") + kerberos_words;
    return result;
}

}  // namespace sandpiper::smb
