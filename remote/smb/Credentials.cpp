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

// The lines of an authentication file, as smbclient reads them; the password goes straight
// into its hash.
void parse_credentials(std::string_view all, Credentials& c, bool& have_user, bool& have_password) {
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
            have_password = true;
        } else if (equals_ignoring_ascii_case(key, "username")) {
            value = trim_ascii(value);
            // "user%password", as smbclient's -U takes it: the first '%' ends the name.
            if (const auto percent = value.find('%'); percent != std::string_view::npos) {
                c.nt_hash = nt_hash(value.substr(percent + 1));
                have_password = true;
                value = value.substr(0, percent);
            }
            c.user.assign(value);
            have_user = !c.user.empty();
        } else if (equals_ignoring_ascii_case(key, "domain")) {
            c.domain.assign(trim_ascii(value));
        }
    }
}

}  // namespace

CredentialsError load_credentials_file(const std::string& path, Credentials& out,
                                       std::string& message) {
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
    Credentials c;
    bool have_user = false, have_password = false;
    parse_credentials(std::string_view{text.data(), size}, c, have_user, have_password);
    if (!have_user) {
        message = "the credentials file " + path + " names no username";
        return CredentialsError::Malformed;
    }
    if (!have_password) {
        message = "the credentials file " + path + " has no password line";
        return CredentialsError::NoPassword;
    }
    out = split_user_domain(std::move(c));
    return CredentialsError::None;
}

Credentials::Credentials(std::string user_name, std::string domain_name, std::string_view password)
    : user(std::move(user_name)), domain(std::move(domain_name)), nt_hash(smb::nt_hash(password)) {}

Credentials::Credentials(std::string user_name, std::string domain_name, const NtHash& hash)
    : user(std::move(user_name)), domain(std::move(domain_name)), nt_hash(hash) {}

Credentials::~Credentials() {
    wipe(nt_hash.data(), nt_hash.size());
}

CredentialsSource::CredentialsSource(std::string path, CredentialsAsker asker)
    : path_(std::move(path)), asker_(std::move(asker)) {}

CredentialsSource::CredentialsSource(Credentials fixed)
    : file_read_(true), from_file_(true), value_(split_user_domain(std::move(fixed))) {}

std::optional<Credentials> CredentialsSource::get(std::string_view host, std::string& message) {
    std::lock_guard lock{mutex_};
    if (!file_read_) {
        file_read_ = true;
        Credentials c;
        const auto error = load_credentials_file(path_, c, message_);
        file_missing_ = error == CredentialsError::NotFound;
        if (error == CredentialsError::None) {
            value_ = std::move(c);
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
