#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "remote/smb/LogonMechanism.h"

// GSS-API's credential type (gss_cred_id_t points to one), named without its header.
struct gss_cred_id_struct;

namespace sandpiper::smb {

// Where the client's ticket-granting ticket comes from.
struct TicketSource {
    enum class Kind {
        Cache,     // the operator's credential cache (KRB5CCNAME, or the default one)
        Keytab,    // a client keytab, its ticket kept in a cache of this process's memory
        Password,  // a password, its ticket likewise kept in memory alone
    };
    Kind kind = Kind::Cache;
    // "alice@OFFICE.TEST", or "alice" for the default realm; empty takes the cache's own
    // principal (or the keytab's first).
    std::string principal;
    std::string keytab;
    // Wiped by the mechanism as soon as the ticket has been asked for.
    std::string password;
};

// Why a Kerberos logon could not go on, in the classes the operator and the choice of
// mechanism act on.
enum class KerberosFailure {
    None,
    NoTicket,          // no cache, an empty one, or none for the principal
    Expired,           // the ticket (or the password) has expired
    ClockSkew,         // this machine's clock and the domain controller's differ too much
    UnknownPrincipal,  // the domain does not know the account
    UnknownService,    // the domain has no cifs/<name> of the host
    NoKdc,             // no domain controller of the realm answered, or none was found
    WrongPassword,     // the KDC refused the password or the keytab's key
    ServerRefused,     // the host did not take the ticket, or its answer did not prove it
    Other,
};

// A client ticket held for the whole run: acquired once from its source, shared by every
// logon that uses it. Acquiring from a password or keytab asks the KDC; the ticket stays in
// memory and is never written to a file.
class KerberosTicket {
  public:
    ~KerberosTicket();
    KerberosTicket(const KerberosTicket&) = delete;
    KerberosTicket& operator=(const KerberosTicket&) = delete;

    // A ticket from `source`, or null with `failure` and `reason` saying why. The caller
    // wipes a password it gave.
    static std::shared_ptr<KerberosTicket> acquire(const TicketSource& source,
                                                   KerberosFailure& failure, std::string& reason);

    // The principal the ticket is for, as the KDC named it ("alice@OFFICE.TEST").
    const std::string& principal() const { return principal_; }
    // The realm of that principal.
    std::string realm() const;

    struct Handle;
    Handle& handle() const { return *handle_; }
    // The ticket's GSS-API credential, for another user of GSS-API than the SMB logon (the
    // directory's SASL bind); the ticket keeps owning it.
    gss_cred_id_struct* gss_credential() const;

  private:
    KerberosTicket() = default;
    std::unique_ptr<Handle> handle_;
    std::string principal_;
};

// Where an account's ticket is to come from, asked for once for the run. A password is wiped
// as soon as it has been tried; the tickets got stay in memory.
class TicketHolder {
  public:
    explicit TicketHolder(TicketSource source) : source_(std::move(source)) {}
    // A holder of a password, copied straight into the holder, so that no moved-from string
    // keeps a copy behind.
    TicketHolder(std::string principal, std::string_view password);
    ~TicketHolder();
    TicketHolder(const TicketHolder&) = delete;
    TicketHolder& operator=(const TicketHolder&) = delete;

    TicketSource::Kind kind() const { return source_.kind; }
    // The ticket for `principal` (empty: the source's own), or null with why not.
    std::shared_ptr<KerberosTicket> get(const std::string& principal, KerberosFailure& failure,
                                        std::string& reason);

  private:
    std::mutex mutex_;
    TicketSource source_;
    std::shared_ptr<KerberosTicket> ticket_;
    bool settled_ = false;  // a password or keytab was tried: its result is kept
    KerberosFailure failure_ = KerberosFailure::None;
    std::string reason_;
};

// Kerberos V5 (RFC 4121) through GSS-API as a logon mechanism: the AP-REQ for
// cifs/<host> in the first SESSION_SETUP, the server's AP-REP in its last answer, which must
// prove the server's identity (mutual authentication), and the context's session key for
// signing and encryption.
class KerberosLogon final : public LogonMechanism {
  public:
    // `host` is the server's fully qualified name.
    KerberosLogon(std::shared_ptr<KerberosTicket> ticket, const std::string& host);
    ~KerberosLogon() override;
    KerberosLogon(const KerberosLogon&) = delete;
    KerberosLogon& operator=(const KerberosLogon&) = delete;

    std::vector<Bytes> mechanism_oids() const override;
    LogonStep first_token(Bytes& token) override;
    LogonStep next_token(ByteView server_token, Bytes& token) override;
    bool established() const override { return established_; }
    bool credentials_sent() const override { return sent_; }
    Bytes session_key() const override;
    bool sends_mech_list_mic() const override { return false; }
    Bytes mech_list_mic(ByteView mech_types) override;
    bool verify_mech_list_mic(ByteView mech_types, ByteView mic) override;
    std::string refusal_reason() const override { return reason_; }

    KerberosFailure failure() const { return failure_; }
    // The service principal asked for: "cifs/pc1.office.test@OFFICE.TEST".
    const std::string& service() const { return service_; }

  private:
    LogonStep step(ByteView input, Bytes& token);

    struct Context;
    std::shared_ptr<KerberosTicket> ticket_;
    std::unique_ptr<Context> context_;
    std::string service_;
    bool established_ = false;
    bool sent_ = false;
    KerberosFailure failure_ = KerberosFailure::None;
    std::string reason_;
};

// The failure's class and words for a GSS-API status pair: `what` names the step ("getting a
// ticket for alice@OFFICE.TEST"), and the words say what to do about it.
KerberosFailure classify_kerberos_failure(unsigned major, unsigned minor);
std::string describe_kerberos_failure(KerberosFailure failure, const std::string& principal,
                                      const std::string& service);

}  // namespace sandpiper::smb
