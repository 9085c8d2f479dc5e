#include "tests/support/samba/SambaServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace sandpiper::test {

namespace {

std::string read_file_tail(const std::string& path, std::size_t max) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    return text.size() > max ? text.substr(text.size() - max) : text;
}

bool port_answers(const std::string& address, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    return ok;
}

void append_utf16(std::string& out, std::uint32_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
}

// samba-dcerpcd and its rpcd workers put themselves in a process group of their own; they are
// found by the configuration file they were started with, which is this server's alone.
void kill_helpers(const std::string& config) {
    const std::string marker = "--configfile=" + config;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        // Read with plain calls: a process may end while it is read, and the stream library
        // throws from its buffer refill when the read then fails with ESRCH.
        std::string cmdline;
        const int fd = ::open((entry.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char chunk[4096];
        ssize_t n = 0;
        while ((n = ::read(fd, chunk, sizeof chunk)) > 0)
            cmdline.append(chunk, static_cast<std::size_t>(n));
        ::close(fd);
        for (char& c : cmdline)
            if (c == '\0') c = ' ';
        if (cmdline.find(marker) != std::string::npos) ::kill(std::stoi(name), SIGKILL);
    }
}

}  // namespace

int run_program(const std::vector<std::string>& argv, const std::string& input,
                std::string* output) {
    int in_pipe[2], out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) return -1;
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return -1;
    // The argument list is made before the fork: a child of a threaded process may not
    // allocate before exec, since another thread may have held the allocator's lock.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::dup2(in_pipe[0], 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(out_pipe[1], 2);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    std::size_t written = 0;
    while (written < input.size()) {
        const ssize_t n = ::write(in_pipe[1], input.data() + written, input.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    ::close(in_pipe[1]);
    std::string collected;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(out_pipe[0], chunk, sizeof chunk)) > 0)
        collected.append(chunk, static_cast<std::size_t>(n));
    ::close(out_pipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (output) *output = collected;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string reg_file_bytes(const std::string& utf8) {
    std::string out;
    append_utf16(out, 0xFEFF);
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        std::uint32_t cp = lead;
        std::size_t len = 1;
        if (lead >= 0xF0) {
            cp = lead & 0x07;
            len = 4;
        } else if (lead >= 0xE0) {
            cp = lead & 0x0F;
            len = 3;
        } else if (lead >= 0xC0) {
            cp = lead & 0x1F;
            len = 2;
        }
        for (std::size_t k = 1; k < len && i + k < utf8.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += len;
        if (cp == '\n') append_utf16(out, '\r');
        if (cp >= 0x10000) {
            cp -= 0x10000;
            append_utf16(out, 0xD800 | (cp >> 10));
            append_utf16(out, 0xDC00 | (cp & 0x3FF));
        } else {
            append_utf16(out, cp);
        }
    }
    return out;
}

std::unique_ptr<SambaServer> SambaServer::start(const SambaConfig& config, std::string& error) {
    std::unique_ptr<SambaServer> s{new SambaServer};
    s->address_ = config.address;
    s->ports_ = config.ports;
    char pattern[] = "/tmp/sandpiper-samba-XXXXXX";
    if (!::mkdtemp(pattern)) {
        error = "mkdtemp failed";
        return nullptr;
    }
    s->dir_ = pattern;
    for (const char* sub : {"lock", "state", "cache", "private", "pid", "ncalrpc", "log"})
        std::filesystem::create_directories(s->dir_ + "/" + sub);
    // The registry is opened as the connected user, who must reach the state folder; the
    // private folder with the password database stays the owner's.
    namespace fs = std::filesystem;
    const auto open_dir = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(s->dir_, open_dir);
    for (const char* sub : {"lock", "state", "cache", "pid", "ncalrpc", "log"})
        fs::permissions(s->dir_ + "/" + sub, open_dir);
    fs::permissions(s->dir_ + "/private", fs::perms::owner_all);

    s->config_ = s->dir_ + "/smb.conf";
    {
        std::ofstream conf(s->config_);
        const std::string& d = s->dir_;
        std::string name = "SPT" + config.address;
        for (char& c : name)
            if (c == '.') c = '-';
        conf << "[global]\n"
             << "  workgroup = SANDPIPER\n"
             << "  netbios name = " << name.substr(0, 15) << "\n"
             << "  server role = standalone server\n"
             << "  interfaces = " << config.address << "/8\n"
             << "  bind interfaces only = yes\n"
             << "  smb ports =";
        for (int port : config.ports) conf << " " << port;
        conf << "\n"
             << "  lock directory = " << d << "/lock\n"
             << "  state directory = " << d << "/state\n"
             << "  cache directory = " << d << "/cache\n"
             << "  private dir = " << d << "/private\n"
             << "  pid directory = " << d << "/pid\n"
             << "  ncalrpc dir = " << d << "/ncalrpc\n"
             << "  log file = " << d << "/log/log.%m\n"
             << "  log level = 1\n"
             << "  passdb backend = tdbsam:" << d << "/private/passdb.tdb\n"
             << "  load printers = no\n"
             << "  printing = bsd\n"
             << "  printcap name = /dev/null\n"
             << "  disable spoolss = yes\n";
        for (const auto& line : config.extra_global) conf << "  " << line << "\n";
    }
    for (const auto& [user, password] : config.users) {
        if (run_program({"id", "-u", user}) != 0 &&
            run_program({"useradd", "-M", "-N", "-s", "/usr/sbin/nologin", user}) != 0 &&
            run_program({"id", "-u", user}) != 0) {
            error = "useradd " + user + " failed";
            return nullptr;
        }
        std::string out;
        if (run_program({"smbpasswd", "-c", s->config_, "-a", "-s", user},
                        password + "\n" + password + "\n", &out) != 0) {
            error = "smbpasswd failed: " + out;
            return nullptr;
        }
    }
    if (!config.registry.empty()) {
        const std::string reg = s->dir_ + "/fixture.reg";
        std::ofstream(reg, std::ios::binary) << reg_file_bytes(config.registry);
        std::string out;
        if (!s->net({"registry", "import", reg}, &out)) {
            error = "net registry import failed: " + out;
            return nullptr;
        }
    }
    for (const auto& key : config.create_keys) {
        std::string out;
        if (!s->net({"registry", "createkey", key}, &out)) {
            error = "net registry createkey failed: " + out;
            return nullptr;
        }
    }
    for (const auto& [key, sddl] : config.security) {
        std::string out;
        if (!s->net({"registry", "setsd_sddl", key, sddl}, &out)) {
            error = "net registry setsd_sddl failed: " + out;
            return nullptr;
        }
    }
    if (!s->launch(error)) return nullptr;
    return s;
}

bool SambaServer::net(const std::vector<std::string>& args, std::string* output) const {
    std::vector<std::string> argv{"net", "-s", config_};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, {}, output) == 0;
}

bool SambaServer::launch(std::string& error) {
    const std::string log = dir_ + "/log/smbd.out";
    const pid_t pid = ::fork();
    if (pid < 0) {
        error = "fork failed";
        return false;
    }
    if (pid == 0) {
        // A process group of its own, so that smbd and every helper it starts can be
        // signalled together.
        ::setpgid(0, 0);
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        ::execlp("smbd", "smbd", "--foreground", "--no-process-group", "-s", config_.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    pid_ = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error = "smbd exited: " + read_file_tail(log, 2000) +
                    read_file_tail(dir_ + "/log/log.smbd", 2000);
            return false;
        }
        bool all = true;
        for (int port : ports_) all = all && port_answers(address_, port);
        if (all) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    error = "smbd did not listen within 30 s: " + read_file_tail(log, 2000);
    stop();
    return false;
}

void SambaServer::kill_now() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    kill_helpers(config_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

void SambaServer::pause() {
    if (pid_ > 0) ::kill(-pid_, SIGSTOP);
}

void SambaServer::resume() {
    if (pid_ > 0) ::kill(-pid_, SIGCONT);
}

void SambaServer::stop() {
    resume();
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            // Helpers it started may still be on their way out.
            ::kill(-pid_, SIGKILL);
            kill_helpers(config_);
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill_now();
}

SambaServer::~SambaServer() {
    stop();
    if (!dir_.empty() && std::getenv("SANDPIPER_KEEP_SAMBA") == nullptr) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

std::string why_no_samba() {
    if (::geteuid() == 0) return {};
    return "needs root: the private smbd binds ports 445 and 139";
}

}  // namespace sandpiper::test
