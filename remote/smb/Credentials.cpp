#include "remote/smb/Credentials.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sandpiper::smb {

namespace {

std::string trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return std::string(s);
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

CredentialsError load_credentials_file(const std::string& path, Credentials& out,
                                       std::string& message) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            message = "no credentials file at " + path;
            return CredentialsError::NotFound;
        }
        message = "cannot read the credentials file " + path + ": " + std::strerror(errno);
        return CredentialsError::Unreadable;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        message = "the credentials file " + path + " is not a regular file";
        return CredentialsError::Unreadable;
    }
    if (st.st_mode & (S_IRGRP | S_IROTH)) {
        ::close(fd);
        message = "refusing the credentials file " + path +
                  ": group or others can read it (chmod 600 " + path + ")";
        return CredentialsError::TooOpen;
    }
    std::string text;
    char chunk[4096];
    while (true) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
        if (text.size() > 65536) break;  // an authentication file is a few lines
    }
    ::close(fd);

    Credentials c;
    bool have_user = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line{text.data() + start, end - start};
        start = end + 1;
        const std::string trimmed = trim(line);
        if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == ';') continue;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string key = trim(line.substr(0, eq));
        std::string_view value = line.substr(eq + 1);
        if (key == "password") {
            // Blanks after the '=' are layout; anything up to the line end is the password.
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            while (!value.empty() && (value.back() == '\r' || value.back() == '\n'))
                value.remove_suffix(1);
            c.password = std::string(value);
        } else if (key == "username") {
            c.user = trim(value);
            have_user = !c.user.empty();
        } else if (key == "domain") {
            c.domain = trim(value);
        }
    }
    std::fill(text.begin(), text.end(), '\0');
    if (!have_user) {
        message = "the credentials file " + path + " names no username";
        return CredentialsError::Malformed;
    }
    out = split_user_domain(std::move(c));
    return CredentialsError::None;
}

std::string default_credentials_path() {
    if (const char* p = std::getenv("SANDPIPER_CREDENTIALS"); p && *p) return p;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
        return std::string(x) + "/sandpiper/credentials";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config/sandpiper/credentials";
}

CredentialsSource::CredentialsSource(std::string path, CredentialsAsker asker)
    : path_(std::move(path)), asker_(std::move(asker)) {}

CredentialsSource::CredentialsSource(Credentials fixed)
    : resolved_(true), value_(split_user_domain(std::move(fixed))) {}

std::optional<Credentials> CredentialsSource::get(std::string& message) {
    std::lock_guard lock{mutex_};
    if (!resolved_) {
        resolved_ = true;
        Credentials c;
        const auto error = load_credentials_file(path_, c, message_);
        if (error == CredentialsError::None) {
            value_ = std::move(c);
        } else if (error == CredentialsError::NotFound && asker_) {
            auto asked = asker_();
            if (asked) {
                value_ = split_user_domain(std::move(*asked));
            } else {
                message_ = "no credentials were given";
            }
        }
    }
    if (!value_) message = message_;
    return value_;
}

}  // namespace sandpiper::smb
