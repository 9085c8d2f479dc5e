#include "remote/smb/Credentials.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/AsciiText.h"
#include "base/FileDescriptor.h"
#include "remote/smb/KerberosLogon.h"
#include "remote/smb/LogonChoice.h"

namespace sandpiper::smb {

namespace {

// An authentication file is a few lines; anything larger is not one.
constexpr std::size_t kMaxFileSize = 65536;

// The file the descriptor names after every symlink, for advice the operator can act on.
std::string real_name(int fd, const std::string& fallback) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return fallback;
    return std::string(target, static_cast<std::size_t>(n));
}

// Wipes a buffer that held the file's text however the reading ends.
class WipeOnExit {
  public:
    explicit WipeOnExit(std::string& text) : text_(text) {}
    ~WipeOnExit() {
        wipe(text_);
        wipe_stack_below();
    }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

  private:
    std::string& text_;
};

// A Kerberos ticket got from the password at once, for an account of a DNS domain (which
// names its realm) unless NTLM alone is used: the password is then wiped as the hash's input
// is, and only the ticket, in memory, stays.
std::shared_ptr<TicketHolder> password_ticket(const std::string& user, const std::string& domain,
                                              std::string_view password, LogonMode logon) {
    if (logon == LogonMode::Ntlm) return nullptr;
    Credentials named{user, domain, NtHash{}};
    named = split_user_domain(std::move(named));
    if (named.domain.find('.') == std::string::npos) return nullptr;
    auto holder = std::make_shared<TicketHolder>(account_principal(named), password);
    KerberosFailure failure = KerberosFailure::None;
    std::string reason;
    holder->get({}, failure, reason);
    return holder;
}

}  // namespace

Credentials split_user_domain(Credentials c) {
    if (const auto slash = c.user.find('\\'); slash != std::string::npos) {
        c.domain = c.user.substr(0, slash);
        c.user = c.user.substr(slash + 1);
    } else if (const auto at = c.user.rfind('@'); at != std::string::npos) {
        c.domain = c.user.substr(at + 1);
        c.user = c.user.substr(0, at);
    }
    return c;
}

std::string account_name(const Credentials& c) {
    return c.domain.empty() ? c.user : c.domain + "\\" + c.user;
}

namespace {

// Whether the open file is one to take an account from: a regular file, of a size a
// credentials file can have, that only its owner can read or write.
CredentialsError check_private_file(const FileDescriptor& file, const std::string& path,
                                    std::string& message) {
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        message = "the credentials file " + path + " is not a regular file";
        return CredentialsError::Unreadable;
    }
    if (st.st_mode & (S_IRGRP | S_IROTH | S_IWGRP | S_IWOTH)) {
        message = "refusing the credentials file " + path +
                  ": group or others can read or write it (chmod 600 " +
                  real_name(file.get(), path) + ")";
        return CredentialsError::TooOpen;
    }
    if (st.st_size > static_cast<off_t>(kMaxFileSize)) {
        message = "the credentials file " + path + " is too large to be one";
        return CredentialsError::Malformed;
    }
    return CredentialsError::None;
}

// Reads the file into `text`, whose size stays as it was, and gives the bytes read in `size`.
CredentialsError read_into(const FileDescriptor& file, const std::string& path, std::string& text,
                           std::size_t& size, std::string& message) {
    size = 0;
    while (size < text.size()) {
        const ssize_t n = ::read(file.get(), text.data() + size, text.size() - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            message = "cannot read the credentials file " + path + ": " + std::strerror(errno);
            return CredentialsError::Unreadable;
        }
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
    }
    return CredentialsError::None;
}

// What an authentication file says. The password itself goes straight into its hash; where
// it lies in the file's text is kept for its Kerberos ticket once the account's domain is
// known.
struct FileLines {
    Credentials c;
    bool have_user = false, have_password = false;
    std::string keytab;
    std::size_t password_at = 0, password_size = 0;
};

// The lines of an authentication file, as smbclient reads them, and a keytab line.
void parse_credentials(std::string_view all, FileLines& f) {
    Credentials& c = f.c;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\n', start);
        if (end == std::string_view::npos) end = all.size();
        const std::string_view line = all.substr(start, end - start);
        start = end + 1;
        const std::string_view trimmed = trim_ascii(line);
        if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == ';') continue;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = trim_ascii(line.substr(0, eq));
        std::string_view value = line.substr(eq + 1);
        if (equals_ignoring_ascii_case(key, "password")) {
            // Blanks after the '=' are layout; anything up to the line end is the password.
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            while (!value.empty() && (value.back() == '\r' || value.back() == '\n'))
                value.remove_suffix(1);
            c.nt_hash = nt_hash(value);
            f.password_at = static_cast<std::size_t>(value.data() - all.data());
            f.password_size = value.size();
            f.have_password = true;
        } else if (equals_ignoring_ascii_case(key, "username")) {
            value = trim_ascii(value);
            // "user%password", as smbclient's -U takes it: the first '%' ends the name.
            if (const auto percent = value.find('%'); percent != std::string_view::npos) {
                c.nt_hash = nt_hash(value.substr(percent + 1));
                f.password_at = static_cast<std::size_t>(value.data() + percent + 1 - all.data());
                f.password_size = value.size() - percent - 1;
                f.have_password = true;
                value = value.substr(0, percent);
            }
            c.user.assign(value);
            f.have_user = !c.user.empty();
        } else if (equals_ignoring_ascii_case(key, "domain")) {
            c.domain.assign(trim_ascii(value));
        } else if (equals_ignoring_ascii_case(key, "keytab")) {
            f.keytab.assign(trim_ascii(value));
        }
    }
}

// The account the file's lines give, or why they give none.
CredentialsError take_account(FileLines& f, std::string_view all, const std::string& path,
                              LogonMode logon, Credentials& out, std::string& message) {
    if (!f.have_user) {
        message = "the credentials file " + path + " names no username";
        return CredentialsError::Malformed;
    }
    if (!f.keytab.empty() || !f.have_password) {
        // A ticket stands in for the password: from the keytab, or from the operator's cache
        // for an account of a DNS domain (which names its realm).
        Credentials account = split_user_domain(std::move(f.c));
        if (f.keytab.empty() && account.domain.find('.') == std::string::npos) {
            message = "the credentials file " + path + " has no password line";
            return CredentialsError::NoPassword;
        }
        Credentials ticket = ticket_account(account.user, account.domain, f.keytab);
        if (f.have_password) {
            ticket.nt_hash = account.nt_hash;
            ticket.has_password = true;
        }
        out = std::move(ticket);
        return CredentialsError::None;
    }
    out = split_user_domain(std::move(f.c));
    out.kerberos =
        password_ticket(out.user, out.domain, all.substr(f.password_at, f.password_size), logon);
    return CredentialsError::None;
}

}  // namespace

CredentialsError load_credentials_file(const std::string& path, Credentials& out,
                                       std::string& message, LogonMode logon) {
    // Without O_NONBLOCK a FIFO in the file's place would block the open until a writer
    // came; nothing is read before the descriptor is known to be a regular file.
    const FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (file.get() < 0) {
        if (errno == ENOENT) {
            message = "no credentials file at " + path;
            return CredentialsError::NotFound;
        }
        message = "cannot read the credentials file " + path + ": " + std::strerror(errno);
        return CredentialsError::Unreadable;
    }
    if (const auto e = check_private_file(file, path, message); e != CredentialsError::None)
        return e;
    // One buffer of the largest size, filled in place, so that the password is never left
    // behind in a grown or copied buffer.
    std::string text(kMaxFileSize + 1, '\0');
    const WipeOnExit wipe_text{text};
    std::size_t size = 0;
    if (const auto e = read_into(file, path, text, size, message); e != CredentialsError::None)
        return e;
    if (size > kMaxFileSize) {
        message = "the credentials file " + path + " is too large to be one";
        return CredentialsError::Malformed;
    }
    const std::string_view all{text.data(), size};
    FileLines lines;
    parse_credentials(all, lines);
    return take_account(lines, all, path, logon, out, message);
}

Credentials::Credentials(std::string user_name, std::string domain_name, std::string_view password,
                         LogonMode logon)
    : user(std::move(user_name)),
      domain(std::move(domain_name)),
      nt_hash(smb::nt_hash(password)),
      kerberos(password_ticket(user, domain, password, logon)) {}

Credentials ticket_account(std::string user, std::string domain, const std::string& keytab) {
    Credentials c{std::move(user), std::move(domain), NtHash{}};
    c.has_password = false;
    if (!keytab.empty()) {
        TicketSource source;
        source.kind = TicketSource::Kind::Keytab;
        source.keytab = keytab;
        c.kerberos = std::make_shared<TicketHolder>(std::move(source));
    }
    return c;
}

Credentials::Credentials(std::string user_name, std::string domain_name, const NtHash& hash)
    : user(std::move(user_name)), domain(std::move(domain_name)), nt_hash(hash) {}

Credentials::~Credentials() {
    wipe(nt_hash.data(), nt_hash.size());
}

namespace {
// The account of the ticket in the operator's cache (or got from KRB5_CLIENT_KTNAME), when
// Kerberos may be used and there is one.
std::optional<Credentials> cached_ticket_account(LogonMode logon, const std::string& keytab) {
    if (logon == LogonMode::Ntlm) return std::nullopt;
    TicketSource source;
    if (!keytab.empty()) {
        source.kind = TicketSource::Kind::Keytab;
        source.keytab = keytab;
    }
    KerberosFailure failure = KerberosFailure::None;
    std::string reason;
    const auto ticket = KerberosTicket::acquire(source, failure, reason);
    if (!ticket) return std::nullopt;
    const std::string& principal = ticket->principal();
    const auto at = principal.rfind('@');
    return ticket_account(principal.substr(0, at),
                          at == std::string::npos ? std::string() : ticket->realm(), keytab);
}
}  // namespace

CredentialsSource::CredentialsSource(std::string path, CredentialsAsker asker, LogonMode logon,
                                     std::string client_keytab, bool offers_ticket)
    : path_(std::move(path)),
      asker_(std::move(asker)),
      logon_(logon),
      client_keytab_(std::move(client_keytab)),
      offers_ticket_(offers_ticket && asker_ != nullptr) {}

CredentialsSource::CredentialsSource(Credentials fixed)
    : file_read_(true), from_file_(true), value_(split_user_domain(std::move(fixed))) {}

std::optional<Credentials> CredentialsSource::get(std::string_view host, std::string& message) {
    std::lock_guard lock{mutex_};
    if (!file_read_) {
        file_read_ = true;
        Credentials c;
        const auto error = load_credentials_file(path_, c, message_, logon_);
        file_missing_ = error == CredentialsError::NotFound;
        if (error == CredentialsError::None) {
            value_ = std::move(c);
            from_file_ = true;
            ++generation_;
        } else if (error == CredentialsError::NotFound &&
                   (!offers_ticket_ || !client_keytab_.empty()) &&
                   (value_ = cached_ticket_account(logon_, client_keytab_))) {
            // Without a file, the operator's Kerberos ticket is the account. A keytab is
            // there for runs that nobody attends, so it is never asked about.
            from_file_ = true;
            ++generation_;
        } else if (error != CredentialsError::NotFound || !asker_) {
            // A file that is there but unusable is the operator's to mend; asking instead
            // would hide it.
            from_file_ = true;
        }
    }
    const bool may_ask = !from_file_ && !asked_this_run_ && (!value_ || (refused_ && !unattended_));
    if (may_ask) {
        asked_this_run_ = true;
        AskContext context;
        context.host = std::string(host);
        context.refused = refused_ && value_.has_value();
        if (context.refused) context.user = account_name(*value_);
        // Looked at on every asking: the operator may have run kinit since the last one.
        if (offers_ticket_) {
            if (const auto cached = cached_ticket_account(logon_, {}))
                context.ticket =
                    cached->domain.empty() ? cached->user : cached->user + "@" + cached->domain;
        }
        auto asked = asker_(context);
        refused_ = false;
        if (asked) {
            value_ = split_user_domain(std::move(*asked));
            ++generation_;
        } else {
            value_.reset();
            message_ = "no credentials were given";
        }
    }
    if (!value_) message = message_;
    return value_;
}

void CredentialsSource::refused(const Credentials& account) {
    std::lock_guard lock{mutex_};
    if (from_file_ || !value_ || value_->user != account.user || value_->domain != account.domain ||
        value_->nt_hash != account.nt_hash)
        return;
    refused_ = true;
}

void CredentialsSource::begin_run(bool unattended) {
    std::lock_guard lock{mutex_};
    asked_this_run_ = false;
    unattended_ = unattended;
}

std::uint64_t CredentialsSource::generation() const {
    std::lock_guard lock{mutex_};
    return generation_;
}

std::string CredentialsSource::missing_file() const {
    std::lock_guard lock{mutex_};
    return file_missing_ && !value_ ? path_ : std::string();
}

}  // namespace sandpiper::smb
