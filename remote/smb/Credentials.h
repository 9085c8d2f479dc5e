#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace sandpiper::smb {

// The operator's account for the remote computers. The password lives only in memory: it is
// never logged, printed, written or passed on a command line.
struct Credentials {
    std::string user, domain, password;
};

// "DOMAIN\user" and "user@domain" in the user field are split into user and domain; an
// explicit domain is kept when the user field names none.
Credentials split_user_domain(Credentials c);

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
// or ';' ignored). Only a regular file that no one but its owner can read or write is read.
// `message` explains a failure in a sentence for the operator, without the password.
CredentialsError load_credentials_file(const std::string& path, Credentials& out,
                                       std::string& message);

// $SANDPIPER_CREDENTIALS, else $XDG_CONFIG_HOME/sandpiper/credentials when that is an
// absolute path, else ~/.config/sandpiper/credentials, the home folder taken from the
// password database when HOME is unset.
std::string default_credentials_path();

using CredentialsAsker = std::function<std::optional<Credentials>()>;

// Where the connector takes the account from: the file when there is one, else the asker
// (a login dialog or a terminal prompt), asked at most once for the life of the source.
class CredentialsSource {
  public:
    CredentialsSource(std::string path, CredentialsAsker asker);
    // Fixed credentials, for tests and callers that already hold them.
    explicit CredentialsSource(Credentials fixed);

    // The account, or nothing with `message` saying why.
    std::optional<Credentials> get(std::string& message);

  private:
    std::mutex mutex_;
    std::string path_;
    CredentialsAsker asker_;
    bool resolved_ = false;
    std::optional<Credentials> value_;
    std::string message_;
};

}  // namespace sandpiper::smb
