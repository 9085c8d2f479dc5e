#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "remote/smb/LogonMode.h"
#include "remote/smb/Secret.h"

namespace sandpiper::smb {

class TicketHolder;

// The operator's account for the remote computers. The password itself is not kept: it is
// turned into its NT hash as soon as it is read, and every buffer that held it is wiped. The
// hash lives only in memory, never logged, printed, written or passed on a command line.
struct Credentials {
    Credentials() = default;
    // A ticket is got from the password too, unless `logon` is NTLM alone.
    Credentials(std::string user, std::string domain, std::string_view password,
                LogonMode logon = LogonMode::Auto);
    Credentials(std::string user, std::string domain, const NtHash& hash);
    Credentials(const Credentials&) = default;
    Credentials(Credentials&&) = default;
    Credentials& operator=(const Credentials&) = default;
    Credentials& operator=(Credentials&&) = default;
    ~Credentials();

    std::string user, domain;
    NtHash nt_hash{};
    // False for an account that has a Kerberos ticket (a cache or a keytab) and no password,
    // which therefore cannot log on with NTLM.
    bool has_password = true;
    // Where a Kerberos logon of the account gets its ticket besides the operator's cache: a
    // keytab, or the ticket got from the password when it was given (for an account of a DNS
    // domain), the password itself wiped then.
    std::shared_ptr<TicketHolder> kerberos;
};

// An account that logs on with a ticket alone, from `keytab` when it is not empty.
Credentials ticket_account(std::string user, std::string domain, const std::string& keytab = {});

// "DOMAIN\user" and "user@domain" in the user field are split into user and domain; an
// explicit domain is kept when the user field names none.
Credentials split_user_domain(Credentials c);
// The account as the operator reads it: "DOMAIN\user", or the user alone without a domain.
std::string account_name(const Credentials& c);

enum class CredentialsError {
    None,
    NotFound,    // no file at the path
    Unreadable,  // it exists but cannot be read
    TooOpen,     // group or others may read or write it
    Malformed,   // no username in it, or too large to be an authentication file
    NoPassword,  // no password line, nor a password after "username = user%"
};

// Reads an smbclient-style authentication file ("username = ", "password = ", "domain = ",
// keys in any case, "username = user%password" also; blank lines and lines starting with '#'
// or ';' ignored). "keytab = PATH" names a client keytab for Kerberos; an account of a DNS
// domain ("alice@OFFICE.TEST") or with a keytab needs no password, logging on with a ticket. Only a
// regular file that no one but its owner can read or write is read. `message` explains a failure in
// a sentence for the operator, without the password.
// With `logon` NTLM alone, no ticket is got from the password.
CredentialsError load_credentials_file(const std::string& path, Credentials& out,
                                       std::string& message, LogonMode logon = LogonMode::Auto);

// What the asker is told when it is asked for an account.
struct AskContext {
    std::string host;      // the computer about to be connected to
    bool refused = false;  // a host refused the account given last time (a wrong password)
    std::string user;      // that account as "DOMAIN\user", to offer again; empty if none
    // The principal of the usable ticket in the operator's credential cache, for an asker
    // that offers it ("alice@OFFICE.TEST"); empty when there is none or it is not offered.
    std::string ticket;
};

using CredentialsAsker = std::function<std::optional<Credentials>(const AskContext&)>;

// Where the connector takes the account from: the file when there is one, else the asker
// (a login dialog or a terminal prompt). The asker is asked at most once per run; it is asked
// again in a later run when it was cancelled or when a host refused the account it gave.
class CredentialsSource {
  public:
    // Without the file, the account of the operator's ticket (from `client_keytab` when it is
    // not empty, else the credential cache) is taken unless `logon` is NTLM alone. An asker
    // that `offers_ticket` (the window's login dialog) is asked instead of the cache being
    // taken unasked, and is told the cache's principal each time it is asked.
    CredentialsSource(std::string path, CredentialsAsker asker, LogonMode logon = LogonMode::Auto,
                      std::string client_keytab = {}, bool offers_ticket = false);
    // Fixed credentials, for tests and callers that already hold them.
    explicit CredentialsSource(Credentials fixed);

    // The account for a connect to `host`, or nothing with `message` saying why.
    std::optional<Credentials> get(std::string_view host, std::string& message);
    // A host refused `account`. One that was asked for is asked again in the next run, and
    // the asker is told why; one from the file is kept, since asking would not change it.
    void refused(const Credentials& account);
    // A new run (a search, a batch) begins: the asker may be asked once in it. An
    // `unattended` run (the window's batch) asks only when no account is held: one that a
    // host refused is kept for its other hosts, which may well take it, and is asked for
    // again in the next run that is not unattended.
    void begin_run(bool unattended = false);
    // Changes whenever a new account is handed out, so that failures held for an older
    // account can be told apart.
    std::uint64_t generation() const;
    // The file that was looked for and not found, while no account is known (none was asked
    // for, or the asking was cancelled); empty otherwise.
    std::string missing_file() const;

  private:
    mutable std::mutex mutex_;
    std::string path_;
    CredentialsAsker asker_;
    LogonMode logon_ = LogonMode::Auto;
    std::string client_keytab_;
    bool offers_ticket_ = false;
    bool file_read_ = false;
    bool from_file_ = false;
    bool file_missing_ = false;
    bool asked_this_run_ = false;
    bool unattended_ = false;
    bool refused_ = false;
    std::uint64_t generation_ = 0;
    std::optional<Credentials> value_;
    std::string message_;
};

}  // namespace sandpiper::smb
