#include "remote/smb/KerberosLogon.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>
#include <krb5/krb5.h>
#include <unistd.h>

#include <atomic>

#include "remote/smb/Secret.h"
#include "remote/smb/Spnego.h"

namespace sandpiper::smb {

struct KerberosTicket::Handle {
    gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
};

struct KerberosLogon::Context {
    gss_ctx_id_t ctx = GSS_C_NO_CONTEXT;
    gss_name_t target = GSS_C_NO_NAME;
};

namespace {

// The Kerberos V5 mechanism itself (1.2.840.113554.1.2.2); SPNEGO is spoken by the session.
gss_OID_desc kKrb5Mech{9, const_cast<char*>("\x2a\x86\x48\x86\xf7\x12\x01\x02\x02")};

std::string display_name(gss_name_t name) {
    OM_uint32 minor = 0;
    gss_buffer_desc out{0, nullptr};
    if (gss_display_name(&minor, name, &out, nullptr) != GSS_S_COMPLETE) return {};
    std::string text(static_cast<const char*>(out.value), out.length);
    gss_release_buffer(&minor, &out);
    return text;
}

bool import_principal(const std::string& text, gss_name_t& name) {
    OM_uint32 minor = 0;
    gss_buffer_desc in{text.size(), const_cast<char*>(text.data())};
    return gss_import_name(&minor, &in, GSS_KRB5_NT_PRINCIPAL_NAME, &name) == GSS_S_COMPLETE;
}

// A name for a credential cache that lives in this process's memory and ends with it.
std::string memory_cache_name() {
    static std::atomic<unsigned> counter{0};
    return "MEMORY:sandpiper-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// The library's own words for a status, which name what it could not find.
std::string library_words(OM_uint32 major, OM_uint32 minor) {
    const bool use_minor = minor != 0;
    OM_uint32 context = 0, ignored = 0;
    gss_buffer_desc text{0, nullptr};
    if (gss_display_status(&ignored, use_minor ? minor : major,
                           use_minor ? GSS_C_MECH_CODE : GSS_C_GSS_CODE, &kKrb5Mech, &context,
                           &text) != GSS_S_COMPLETE)
        return {};
    std::string words(static_cast<const char*>(text.value), text.length);
    gss_release_buffer(&ignored, &text);
    return words;
}

// The principal of the operator's cache, read from the cache itself: a credential whose
// ticket has expired no longer tells it.
std::string cache_principal() {
    krb5_context context = nullptr;
    if (krb5_init_context(&context) != 0) return {};
    std::string text;
    krb5_ccache cache = nullptr;
    krb5_principal principal = nullptr;
    char* name = nullptr;
    if (krb5_cc_default(context, &cache) == 0) {
        if (krb5_cc_get_principal(context, cache, &principal) == 0) {
            if (krb5_unparse_name(context, principal, &name) == 0) {
                text = name;
                krb5_free_unparsed_name(context, name);
            }
            krb5_free_principal(context, principal);
        }
        krb5_cc_close(context, cache);
    }
    krb5_free_context(context);
    return text;
}

struct OidSet {
    gss_OID_set_desc set{1, &kKrb5Mech};
};

// A credential got from a password keeps a copy of it for renewals. Its tickets are moved to
// a cache in memory and the credential is replaced by one of that cache alone, so that the
// copy is wiped when the first is released.
bool keep_ticket_only(gss_cred_id_t& cred) {
    OM_uint32 minor = 0;
    const std::string cache = memory_cache_name();
    gss_key_value_element_desc element{"ccache", cache.c_str()};
    gss_key_value_set_desc store{1, &element};
    if (GSS_ERROR(gss_store_cred_into(&minor, cred, GSS_C_INITIATE, &kKrb5Mech, 1, 0, &store,
                                      nullptr, nullptr)))
        return false;
    OidSet mechs;
    gss_cred_id_t from_cache = GSS_C_NO_CREDENTIAL;
    if (GSS_ERROR(gss_acquire_cred_from(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechs.set,
                                        GSS_C_INITIATE, &store, &from_cache, nullptr, nullptr)))
        return false;
    gss_release_cred(&minor, &cred);
    cred = from_cache;
    return true;
}

}  // namespace

KerberosFailure classify_kerberos_failure(unsigned major, unsigned minor) {
    const auto code = static_cast<krb5_error_code>(minor);
    switch (code) {
        case KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN:
            return KerberosFailure::UnknownPrincipal;
        case KRB5KDC_ERR_S_PRINCIPAL_UNKNOWN:
            return KerberosFailure::UnknownService;
        case KRB5KRB_AP_ERR_SKEW:
        // A ticket that starts after this machine's now: its clock is behind the domain's.
        case KRB5KRB_AP_ERR_TKT_NYV:
            return KerberosFailure::ClockSkew;
        case KRB5KRB_AP_ERR_TKT_EXPIRED:
        case KRB5KDC_ERR_KEY_EXP:
        case KRB5KDC_ERR_TGT_REVOKED:
            return KerberosFailure::Expired;
        case KRB5KDC_ERR_PREAUTH_FAILED:
        case KRB5KRB_AP_ERR_BAD_INTEGRITY:
        case KRB5_KT_NOTFOUND:
            return KerberosFailure::WrongPassword;
        case KRB5_KDC_UNREACH:
        case KRB5_REALM_CANT_RESOLVE:
        case KRB5_REALM_UNKNOWN:
            return KerberosFailure::NoKdc;
        case KRB5_FCC_NOFILE:
        case KRB5_CC_NOTFOUND:
        case KRB5_CC_NOSUPP:
        case KRB5_KT_END:
            return KerberosFailure::NoTicket;
        default:
            break;
    }
    switch (GSS_ROUTINE_ERROR(major)) {
        case GSS_S_NO_CRED:
            return KerberosFailure::NoTicket;
        case GSS_S_CREDENTIALS_EXPIRED:
            return KerberosFailure::Expired;
        case GSS_S_DEFECTIVE_TOKEN:
        case GSS_S_BAD_SIG:
            return KerberosFailure::ServerRefused;
        default:
            return KerberosFailure::Other;
    }
}

std::string describe_kerberos_failure(KerberosFailure failure, const std::string& principal,
                                      const std::string& service) {
    const std::string who = principal.empty() ? std::string("the operator") : principal;
    switch (failure) {
        case KerberosFailure::None:
            return {};
        case KerberosFailure::NoTicket:
            return "no Kerberos ticket for " + who + " (run kinit, or give a keytab or a password)";
        case KerberosFailure::Expired:
            return "the Kerberos ticket or password of " + who + " has expired (run kinit again)";
        case KerberosFailure::ClockSkew:
            return "this machine's clock differs too much from the domain controller's for " + who +
                   " to get " + service;
        case KerberosFailure::UnknownPrincipal:
            return "the domain does not know the account " + who;
        case KerberosFailure::UnknownService:
            return "the domain knows no service " + service + " (is the host's name right?)";
        case KerberosFailure::NoKdc:
            return "no domain controller answered for " + who;
        case KerberosFailure::WrongPassword:
            return "the domain controller refused the password or key of " + who;
        case KerberosFailure::ServerRefused:
            return "the host did not accept or prove the Kerberos logon of " + who + " to " +
                   service;
        case KerberosFailure::Other:
            break;
    }
    return "the Kerberos logon of " + who + " to " + service + " failed";
}

KerberosTicket::~KerberosTicket() {
    if (handle_ && handle_->cred != GSS_C_NO_CREDENTIAL) {
        OM_uint32 minor = 0;
        gss_release_cred(&minor, &handle_->cred);
    }
}

namespace {

// The credential of `source` for `name` (the source's own when none), into `cred`.
OM_uint32 acquire_credential(const TicketSource& source, gss_name_t name, OidSet& mechs,
                             gss_cred_id_t& cred, OM_uint32& minor) {
    switch (source.kind) {
        case TicketSource::Kind::Cache:
            return gss_acquire_cred(&minor, name, GSS_C_INDEFINITE, &mechs.set, GSS_C_INITIATE,
                                    &cred, nullptr, nullptr);
        case TicketSource::Kind::Keytab: {
            // The ticket got from the keytab goes to a cache in memory, never to the
            // operator's default cache on disk.
            const std::string cache = memory_cache_name();
            gss_key_value_element_desc elements[] = {{"client_keytab", source.keytab.c_str()},
                                                     {"ccache", cache.c_str()}};
            gss_key_value_set_desc store{2, elements};
            return gss_acquire_cred_from(&minor, name, GSS_C_INDEFINITE, &mechs.set, GSS_C_INITIATE,
                                         &store, &cred, nullptr, nullptr);
        }
        case TicketSource::Kind::Password: {
            gss_buffer_desc password{source.password.size(),
                                     const_cast<char*>(source.password.data())};
            return gss_acquire_cred_with_password(&minor, name, &password, GSS_C_INDEFINITE,
                                                  &mechs.set, GSS_C_INITIATE, &cred, nullptr,
                                                  nullptr);
        }
    }
    return GSS_S_FAILURE;
}

}  // namespace

gss_cred_id_t KerberosTicket::gss_credential() const {
    return handle_->cred;
}

std::string KerberosTicket::realm() const {
    const auto at = principal_.rfind('@');
    return at == std::string::npos ? std::string() : principal_.substr(at + 1);
}

std::shared_ptr<KerberosTicket> KerberosTicket::acquire(const TicketSource& source,
                                                        KerberosFailure& failure,
                                                        std::string& reason) {
    std::shared_ptr<KerberosTicket> ticket{new KerberosTicket};
    ticket->handle_ = std::make_unique<Handle>();
    OM_uint32 major = 0, minor = 0, ignored = 0;
    gss_name_t name = GSS_C_NO_NAME;
    std::string principal = source.principal;
    auto fail = [&](KerberosFailure f) -> std::shared_ptr<KerberosTicket> {
        if (name != GSS_C_NO_NAME) gss_release_name(&minor, &name);
        failure = f;
        reason = describe_kerberos_failure(f, principal, {});
        if (const auto words = library_words(major, minor); !words.empty()) reason += ": " + words;
        return nullptr;
    };
    if (!source.principal.empty() && !import_principal(source.principal, name))
        return fail(KerberosFailure::UnknownPrincipal);
    if (source.kind == TicketSource::Kind::Password && name == GSS_C_NO_NAME)
        return fail(KerberosFailure::NoTicket);
    OidSet mechs;
    gss_cred_id_t& cred = ticket->handle_->cred;
    major = acquire_credential(source, name, mechs, cred, minor);
    if (GSS_ERROR(major)) return fail(classify_kerberos_failure(major, minor));
    // Asking for the principal and lifetime makes MIT read the cache (or use the keytab)
    // now, so that a missing or expired ticket is told before any host is contacted.
    // The name is asked for only once the credential is known good: the library loses the
    // name it made when the ticket has expired.
    gss_name_t held = GSS_C_NO_NAME;
    OM_uint32 lifetime = 0;
    major = gss_inquire_cred(&minor, cred, nullptr, &lifetime, nullptr, nullptr);
    if (!GSS_ERROR(major)) major = gss_inquire_cred(&minor, cred, &held, nullptr, nullptr, nullptr);
    if (GSS_ERROR(major)) {
        if (held != GSS_C_NO_NAME) gss_release_name(&ignored, &held);
        if (principal.empty()) principal = cache_principal();
        return fail(classify_kerberos_failure(major, minor));
    }
    ticket->principal_ = display_name(held);
    gss_release_name(&minor, &held);
    if (name != GSS_C_NO_NAME) gss_release_name(&minor, &name);
    if (lifetime == 0) {
        principal = ticket->principal_;
        return fail(KerberosFailure::Expired);
    }
    if (source.kind == TicketSource::Kind::Password && !keep_ticket_only(cred)) {
        principal = ticket->principal_;
        return fail(KerberosFailure::Other);
    }
    failure = KerberosFailure::None;
    return ticket;
}

TicketHolder::TicketHolder(std::string principal, std::string_view password) {
    source_.kind = TicketSource::Kind::Password;
    source_.principal = std::move(principal);
    source_.password.assign(password);
}

TicketHolder::~TicketHolder() {
    wipe(source_.password);
}

std::shared_ptr<KerberosTicket> TicketHolder::get(const std::string& principal,
                                                  KerberosFailure& failure, std::string& reason) {
    std::lock_guard lock{mutex_};
    if (!ticket_ && !settled_) {
        if (!principal.empty()) source_.principal = principal;
        ticket_ = KerberosTicket::acquire(source_, failure_, reason_);
        wipe_stack_below();
        // A cache may be filled by kinit meanwhile; a password or keytab is tried once, and
        // the password is not kept past that.
        if (source_.kind != TicketSource::Kind::Cache) {
            settled_ = true;
            wipe(source_.password);
        }
    }
    failure = ticket_ ? KerberosFailure::None : failure_;
    reason = ticket_ ? std::string() : reason_;
    return ticket_;
}

KerberosLogon::KerberosLogon(std::shared_ptr<KerberosTicket> ticket, const std::string& host)
    : ticket_(std::move(ticket)), context_(std::make_unique<Context>()) {
    // The service's principal in the account's realm, named in full so that the library
    // does not rewrite the host's name through DNS.
    service_ = "cifs/" + host;
    const std::string realm = ticket_ ? ticket_->realm() : std::string();
    if (!realm.empty()) service_ += "@" + realm;
}

KerberosLogon::~KerberosLogon() {
    OM_uint32 minor = 0;
    if (context_->ctx != GSS_C_NO_CONTEXT)
        gss_delete_sec_context(&minor, &context_->ctx, GSS_C_NO_BUFFER);
    if (context_->target != GSS_C_NO_NAME) gss_release_name(&minor, &context_->target);
}

std::vector<Bytes> KerberosLogon::mechanism_oids() const {
    // Windows offers the identifier of its own first (MS-SPNG 3.3.5.1); servers take either.
    return {spnego::ms_kerberos_oid(), spnego::kerberos_oid()};
}

LogonStep KerberosLogon::first_token(Bytes& token) {
    const std::string principal = ticket_ ? ticket_->principal() : std::string();
    if (!ticket_) {
        failure_ = KerberosFailure::NoTicket;
        reason_ = describe_kerberos_failure(failure_, principal, service_);
        return LogonStep::Refused;
    }
    if (!import_principal(service_, context_->target)) {
        failure_ = KerberosFailure::UnknownService;
        reason_ = describe_kerberos_failure(failure_, principal, service_);
        return LogonStep::Refused;
    }
    return step({}, token);
}

LogonStep KerberosLogon::next_token(ByteView server_token, Bytes& token) {
    if (context_->ctx == GSS_C_NO_CONTEXT || established_) return LogonStep::Malformed;
    return step(server_token, token);
}

LogonStep KerberosLogon::step(ByteView input, Bytes& token) {
    OM_uint32 minor = 0, flags = 0, ignored = 0;
    gss_buffer_desc in{input.size(), const_cast<std::uint8_t*>(input.data())};
    gss_buffer_desc out{0, nullptr};
    const OM_uint32 major =
        gss_init_sec_context(&minor, ticket_->handle().cred, &context_->ctx, context_->target,
                             &kKrb5Mech, GSS_C_MUTUAL_FLAG | GSS_C_INTEG_FLAG | GSS_C_CONF_FLAG,
                             GSS_C_INDEFINITE, GSS_C_NO_CHANNEL_BINDINGS,
                             input.empty() ? GSS_C_NO_BUFFER : &in, nullptr, &out, &flags, nullptr);
    token.assign(static_cast<const std::uint8_t*>(out.value),
                 static_cast<const std::uint8_t*>(out.value) + out.length);
    gss_release_buffer(&ignored, &out);
    if (GSS_ERROR(major)) {
        failure_ = classify_kerberos_failure(major, minor);
        if (sent_ && failure_ == KerberosFailure::Other) failure_ = KerberosFailure::ServerRefused;
        reason_ = describe_kerberos_failure(failure_, ticket_->principal(), service_);
        if (const auto words = library_words(major, minor); !words.empty()) reason_ += ": " + words;
        return sent_ && GSS_ROUTINE_ERROR(major) == GSS_S_DEFECTIVE_TOKEN ? LogonStep::Malformed
                                                                          : LogonStep::Refused;
    }
    if (!token.empty()) sent_ = true;
    if (major & GSS_S_CONTINUE_NEEDED) return LogonStep::Ok;
    // Complete: only a context whose server proved itself in its AP-REP is taken.
    if (!(flags & GSS_C_MUTUAL_FLAG) || input.empty()) {
        failure_ = KerberosFailure::ServerRefused;
        reason_ = describe_kerberos_failure(failure_, ticket_->principal(), service_);
        return LogonStep::Refused;
    }
    established_ = true;
    return LogonStep::Ok;
}

Bytes KerberosLogon::session_key() const {
    if (!established_) return {};
    OM_uint32 minor = 0;
    gss_buffer_set_t set = GSS_C_NO_BUFFER_SET;
    if (gss_inquire_sec_context_by_oid(&minor, context_->ctx, GSS_C_INQ_SSPI_SESSION_KEY, &set) !=
            GSS_S_COMPLETE ||
        set == GSS_C_NO_BUFFER_SET || set->count < 1) {
        if (set != GSS_C_NO_BUFFER_SET) gss_release_buffer_set(&minor, &set);
        return {};
    }
    const auto* key = static_cast<const std::uint8_t*>(set->elements[0].value);
    Bytes out(key, key + set->elements[0].length);
    wipe(set->elements[0].value, set->elements[0].length);
    gss_release_buffer_set(&minor, &set);
    return out;
}

Bytes KerberosLogon::mech_list_mic(ByteView mech_types) {
    if (!established_) return {};
    OM_uint32 minor = 0;
    gss_buffer_desc in{mech_types.size(), const_cast<std::uint8_t*>(mech_types.data())};
    gss_buffer_desc out{0, nullptr};
    if (gss_get_mic(&minor, context_->ctx, GSS_C_QOP_DEFAULT, &in, &out) != GSS_S_COMPLETE)
        return {};
    Bytes mic(static_cast<const std::uint8_t*>(out.value),
              static_cast<const std::uint8_t*>(out.value) + out.length);
    gss_release_buffer(&minor, &out);
    return mic;
}

bool KerberosLogon::verify_mech_list_mic(ByteView mech_types, ByteView mic) {
    if (!established_) return false;
    OM_uint32 minor = 0;
    gss_buffer_desc message{mech_types.size(), const_cast<std::uint8_t*>(mech_types.data())};
    gss_buffer_desc token{mic.size(), const_cast<std::uint8_t*>(mic.data())};
    return gss_verify_mic(&minor, context_->ctx, &message, &token, nullptr) == GSS_S_COMPLETE;
}

}  // namespace sandpiper::smb
