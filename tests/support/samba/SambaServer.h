#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sandpiper::test {

// What a test server should look like.
struct SambaConfig {
    std::string address = "127.0.7.1";  // a loopback address of its own
    // Accounts: a Unix account is made for each (without a home) and given the password in
    // Samba's own database. Passwords go to smbpasswd on its standard input.
    std::vector<std::pair<std::string, std::string>> users;
    // Registry content in .reg syntax (UTF-8 here; written as UTF-16LE with a byte-order mark,
    // as regedit does, so that Japanese texts survive `net registry import`).
    std::string registry;
    // Keys made with `net registry createkey` after the import, for names that the .reg
    // importer refuses (it stops at names of more than 254 characters).
    std::vector<std::string> create_keys;
    // Security descriptors to set, as (key path, SDDL) for `net registry setsd_sddl`.
    std::vector<std::pair<std::string, std::string>> security;
    // The TCP ports smbd listens on.
    std::vector<int> ports{445, 139};
    // More lines for the [global] section, such as "server signing = mandatory".
    std::vector<std::string> extra_global;
};

// A private smbd with its own configuration and state folder, stopped and removed again when
// the object goes. It listens on ports 445 and 139 of its address unless told otherwise.
class SambaServer {
  public:
    // Starts the server and waits until port 445 answers; on failure `error` says what went
    // wrong (with the end of smbd's log).
    static std::unique_ptr<SambaServer> start(const SambaConfig& config, std::string& error);
    ~SambaServer();
    SambaServer(const SambaServer&) = delete;
    SambaServer& operator=(const SambaServer&) = delete;

    // Stops smbd and its helpers (SIGTERM, then SIGKILL).
    void stop();
    // Kills smbd and every process it started at once, as a crash or power loss would.
    void kill_now();
    // Freezes smbd and its connection processes (SIGSTOP), as a host that stops answering;
    // resume() lets them go on.
    void pause();
    void resume();
    bool running() const { return pid_ > 0; }

    const std::string& address() const { return address_; }
    const std::string& config_path() const { return config_; }
    const std::string& directory() const { return dir_; }
    // Runs `net -s CONF ARGS...`; true when it exits 0. Output goes to the log folder.
    bool net(const std::vector<std::string>& args, std::string* output = nullptr) const;

  private:
    SambaServer() = default;
    bool launch(std::string& error);

    std::string address_;
    std::vector<int> ports_;
    std::string dir_;
    std::string config_;
    pid_t pid_ = -1;
};

// Why no private smbd can be started here, for the tests to skip with: it binds ports 445 and
// 139, which needs root. Empty when one can.
std::string why_no_samba();

// Runs a program with arguments, optional standard input, and collects its output; returns
// its exit status, or -1 when it could not be run.
int run_program(const std::vector<std::string>& argv, const std::string& input = {},
                std::string* output = nullptr);

// Converts UTF-8 text into UTF-16LE with a byte-order mark and CR LF line ends.
std::string reg_file_bytes(const std::string& utf8);

}  // namespace sandpiper::test
