#include "remote/ldap/DomainDirectory.h"

#include <arpa/inet.h>
#include <ldap.h>
#include <sasl/sasl.h>
#include <sys/time.h>

#include <cstring>
#include <memory>
#include <sstream>

namespace sandpiper::ldap {

namespace {

// Computers whose userAccountControl lacks ACCOUNTDISABLE, by the bitwise-AND matching rule
// (LDAP_MATCHING_RULE_BIT_AND); the filter takes no outside text.
constexpr const char* kEnabledComputers =
    "(&(objectCategory=computer)(!(userAccountControl:1.2.840.113556.1.4.803:=2)))";

struct LdapCloser {
    void operator()(LDAP* ld) const { ldap_unbind_ext_s(ld, nullptr, nullptr); }
};
using Connection = std::unique_ptr<LDAP, LdapCloser>;

struct MessageFree {
    void operator()(LDAPMessage* m) const { ldap_msgfree(m); }
};
using Message = std::unique_ptr<LDAPMessage, MessageFree>;

// The server's own words for the last failure on `ld`, after the library's.
std::string failure_words(LDAP* ld, int code) {
    std::string words = ldap_err2string(code);
    char* diagnostic = nullptr;
    if (ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &diagnostic) == LDAP_OPT_SUCCESS &&
        diagnostic != nullptr) {
        if (*diagnostic != '\0') words += " (" + std::string(diagnostic) + ")";
        ldap_memfree(diagnostic);
    }
    return words;
}

// The SASL library asks its questions once it has made the bind's context: that is when
// the ticket's credential can be handed to it (SASL_GSS_CREDS), before the first
// GSS-API token is made. The only question GSSAPI asks is the authorisation identity,
// which stays empty: the ticket's own principal.
int answer_sasl(LDAP* ld, unsigned /*flags*/, void* credential, void* questions) {
    if (ldap_set_option(ld, LDAP_OPT_X_SASL_GSS_CREDS, credential) != LDAP_OPT_SUCCESS)
        return LDAP_LOCAL_ERROR;
    for (auto* q = static_cast<sasl_interact_t*>(questions); q->id != SASL_CB_LIST_END; ++q) {
        q->result = q->defresult != nullptr ? q->defresult : "";
        q->len = static_cast<unsigned>(std::strlen(static_cast<const char*>(q->result)));
    }
    return LDAP_SUCCESS;
}

// "host:port" items of the SRV records, in the order the library gives them (by priority,
// then weight, RFC 2782).
std::vector<std::string> servers_of(const DirectoryQuery& query, std::string& why_none) {
    if (!query.server.empty()) return {query.server};
    char* list = nullptr;
    if (ldap_domain2hostlist(query.dns_domain.c_str(), &list) != LDAP_SUCCESS || list == nullptr) {
        why_none = "no domain controller found for " + query.dns_domain +
                   " (DNS has no SRV record _ldap._tcp." + query.dns_domain +
                   "); name one with --server";
        return {};
    }
    std::vector<std::string> servers;
    std::istringstream words{list};
    ldap_memfree(list);
    for (std::string s; words >> s;) servers.push_back(s);
    return servers;
}

// "10.0.0.1" or "10.0.0.1:389".
bool names_an_address(const std::string& server) {
    in_addr address{};
    return ::inet_pton(AF_INET, server.substr(0, server.find(':')).c_str(), &address) == 1;
}

Connection connect(const std::string& server, const DirectoryQuery& query) {
    LDAP* raw = nullptr;
    const std::string uri = "ldap://" + server;
    if (ldap_initialize(&raw, uri.c_str()) != LDAP_SUCCESS || raw == nullptr) return nullptr;
    Connection ld{raw};
    const int version = LDAP_VERSION3;
    timeval wait{query.timeout_seconds, 0};
    ldap_set_option(raw, LDAP_OPT_PROTOCOL_VERSION, &version);
    // Referrals would be followed with an anonymous bind to wherever they point.
    ldap_set_option(raw, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    ldap_set_option(raw, LDAP_OPT_NETWORK_TIMEOUT, &wait);
    ldap_set_option(raw, LDAP_OPT_TIMEOUT, &wait);
    // The service's name is the server's as given, never one found by a reverse lookup.
    ldap_set_option(raw, LDAP_OPT_X_SASL_NOCANON, LDAP_OPT_ON);
    return ld;
}

std::string first_value(LDAP* ld, LDAPMessage* entry, const char* attribute) {
    berval** values = ldap_get_values_len(ld, entry, attribute);
    if (values == nullptr) return {};
    std::string value;
    if (values[0] != nullptr) value.assign(values[0]->bv_val, values[0]->bv_len);
    ldap_value_free_len(values);
    return value;
}

// The naming context of the domain, from the server's root entry, else from its DNS name.
std::string naming_context(LDAP* ld, const DirectoryQuery& query) {
    char attribute[] = "defaultNamingContext";
    char* attributes[] = {attribute, nullptr};
    timeval wait{query.timeout_seconds, 0};
    LDAPMessage* raw = nullptr;
    const int rc = ldap_search_ext_s(ld, "", LDAP_SCOPE_BASE, "(objectClass=*)", attributes, 0,
                                     nullptr, nullptr, &wait, 1, &raw);
    Message result{raw};
    if (rc == LDAP_SUCCESS) {
        if (LDAPMessage* root = ldap_first_entry(ld, raw); root != nullptr) {
            if (std::string base = first_value(ld, root, attribute); !base.empty()) return base;
        }
    }
    char* dn = nullptr;
    std::string base;
    if (ldap_domain2dn(query.dns_domain.c_str(), &dn) == LDAP_SUCCESS && dn != nullptr) {
        base = dn;
        ldap_memfree(dn);
    }
    return base;
}

// One page of the search from `cookie`; `cookie` becomes the next page's, empty after the
// last.
int search_page(LDAP* ld, const DirectoryQuery& query, const std::string& base, std::string& cookie,
                DirectoryResult& out) {
    berval page_cookie{static_cast<ber_len_t>(cookie.size()), cookie.data()};
    LDAPControl* page = nullptr;
    int rc = ldap_create_page_control(ld, query.page_size, &page_cookie, 1, &page);
    if (rc != LDAP_SUCCESS) return rc;
    LDAPControl* controls[] = {page, nullptr};
    char dns[] = "dNSHostName", os[] = "operatingSystem", cn[] = "cn";
    char* attributes[] = {dns, os, cn, nullptr};
    timeval wait{query.timeout_seconds, 0};
    LDAPMessage* raw = nullptr;
    rc = ldap_search_ext_s(ld, base.c_str(), LDAP_SCOPE_SUBTREE, kEnabledComputers, attributes, 0,
                           controls, nullptr, &wait, LDAP_NO_LIMIT, &raw);
    ldap_control_free(page);
    Message result{raw};
    if (rc != LDAP_SUCCESS) return rc;
    for (LDAPMessage* e = ldap_first_entry(ld, raw); e != nullptr; e = ldap_next_entry(ld, e)) {
        out.computers.push_back(
            {first_value(ld, e, cn), first_value(ld, e, dns), first_value(ld, e, os)});
    }
    ++out.pages;
    LDAPControl** answered = nullptr;
    int code = LDAP_SUCCESS;
    rc = ldap_parse_result(ld, raw, &code, nullptr, nullptr, nullptr, &answered, 0);
    if (rc != LDAP_SUCCESS) return rc;
    cookie.clear();
    if (LDAPControl* response = ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, answered, nullptr);
        response != nullptr) {
        ber_int_t estimate = 0;
        berval next{0, nullptr};
        rc = ldap_parse_pageresponse_control(ld, response, &estimate, &next);
        if (rc == LDAP_SUCCESS && next.bv_val != nullptr) {
            cookie.assign(next.bv_val, next.bv_len);
            ber_memfree(next.bv_val);
        }
    }
    ldap_controls_free(answered);
    return rc == LDAP_SUCCESS ? code : rc;
}

}  // namespace

DirectoryResult read_domain_computers(const smb::KerberosTicket& ticket,
                                      const DirectoryQuery& query) {
    DirectoryResult out;
    const std::vector<std::string> servers = servers_of(query, out.words);
    if (servers.empty()) {
        out.failure = DirectoryFailure::NoServer;
        return out;
    }
    Connection ld;
    std::string unreachable;
    for (const std::string& server : servers) {
        Connection tried = connect(server, query);
        if (!tried) continue;
        const int rc =
            ldap_sasl_interactive_bind_s(tried.get(), nullptr, "GSSAPI", nullptr, nullptr,
                                         LDAP_SASL_QUIET, answer_sasl, ticket.gss_credential());
        if (rc == LDAP_SUCCESS) {
            out.server = server;
            ld = std::move(tried);
            break;
        }
        if (rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR || rc == LDAP_TIMEOUT) {
            unreachable += (unreachable.empty() ? "" : ", ") + server;
            continue;
        }
        out.failure = DirectoryFailure::BindRefused;
        out.words = "the domain controller " + server +
                    " refused the Kerberos (SASL GSSAPI) bind of " + ticket.principal() + ": " +
                    failure_words(tried.get(), rc);
        if (rc == LDAP_AUTH_UNKNOWN)
            out.words += "; the SASL GSSAPI module (libsasl2-modules-gssapi-mit) may be missing";
        else if (names_an_address(server))
            out.words += "; Kerberos needs the domain controller's name, not its address";
        return out;
    }
    if (!ld) {
        out.failure = DirectoryFailure::Unreachable;
        out.words = "no domain controller answered on LDAP: " +
                    (unreachable.empty() ? servers.front() : unreachable);
        return out;
    }
    out.base = naming_context(ld.get(), query);
    std::string cookie;
    do {
        const int rc = search_page(ld.get(), query, out.base, cookie, out);
        if (rc != LDAP_SUCCESS) {
            out.failure = DirectoryFailure::SearchFailed;
            out.words = "the search of " + out.base + " on " + out.server +
                        " failed: " + failure_words(ld.get(), rc);
            out.computers.clear();
            return out;
        }
    } while (!cookie.empty());
    return out;
}

}  // namespace sandpiper::ldap
