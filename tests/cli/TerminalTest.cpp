#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/cli/CliConnector.h"
#include "app/cli/TerminalPrompt.h"
#include "tests/support/ProcessMemory.h"

namespace sandpiper::testing {
namespace {

// A child process whose controlling terminal is a fresh pseudo-terminal. The test keeps
// both ends open, so the terminal's settings can be read after the child has gone.
class TerminalChild {
  public:
    explicit TerminalChild(const std::function<void()>& body) {
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
        pid_ = ::fork();
        if (pid_ != 0) return;
        ::close(master_);
        ::setsid();
        ::ioctl(slave_, TIOCSCTTY, 0);
        ::dup2(slave_, 0);
        ::dup2(slave_, 1);
        ::dup2(slave_, 2);
        body();
        ::_exit(0);
    }
    ~TerminalChild() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }
    TerminalChild(const TerminalChild&) = delete;
    TerminalChild& operator=(const TerminalChild&) = delete;

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }

    // Reads the terminal's output until `text` has appeared, for at most 10 s.
    bool wait_for(const std::string& text) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (seen_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > give_up) return false;
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[256];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) return false;
            seen_.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
    void type(const std::string& text) {
        ASSERT_EQ(::write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    bool echo_on() const {
        termios t{};
        return ::tcgetattr(slave_, &t) == 0 && (t.c_lflag & ECHO) != 0;
    }
    // The raw wait status once the child has ended.
    int wait_end() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ended_ = true;
        return status;
    }

  private:
    int master_ = -1, slave_ = -1;
    pid_t pid_ = -1;
    bool ended_ = false;
    std::string seen_;
};

// Ctrl-C or a SIGTERM at the password prompt ends the program, and the terminal it leaves
// echoes again, also in a shell without job control that would not restore it.
TEST(TerminalPrompt, SignalAtThePasswordPromptRestoresEcho) {
    struct Case {
        const char* name;
        int signal_number;
        bool from_keyboard;
    };
    const Case cases[] = {{"Ctrl-C", SIGINT, true}, {"SIGTERM", SIGTERM, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalChild child([] { cli::ask_on_terminal("Password: ", false); });
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(child.wait_for("Password: "));
        EXPECT_FALSE(child.echo_on());
        if (c.from_keyboard) {
            child.type("\x03");
        } else {
            ::kill(child.pid(), c.signal_number);
        }
        const int status = child.wait_end();
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), c.signal_number);
        EXPECT_TRUE(child.echo_on());
    }
}

// The questions are the program's own Japanese, and the password's names the account it is
// for, as it was typed.
TEST(TerminalPrompt, AsksInJapaneseNamingTheAccount) {
    TerminalChild child([] { cli::ask_credentials_on_terminal(); });
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.wait_for("リモートレジストリを読むアカウント（ドメイン\\ユーザー名）: "));
    child.type("OFFICE\\yamada\n");
    ASSERT_TRUE(child.wait_for("OFFICE\\yamada のパスワード: "));
    child.type("x\n");
    EXPECT_EQ(child.wait_end(), 0);
}

// The password typed at the prompt is hashed and wiped: the process keeps the account name
// and nowhere a copy of the password, in UTF-8 or in UTF-16.
TEST(TerminalPrompt, AskedPasswordLeavesNoCopyInMemory) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    TerminalChild child([&ready] {
        const auto account = cli::ask_credentials_on_terminal();
        const char got = account ? 1 : 0;
        (void)!::write(ready[1], &got, 1);
        ::pause();
    });
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.wait_for(std::string(cli::kAccountPrompt)));
    child.type("OFFICE\\scanned-operator\n");
    ASSERT_TRUE(child.wait_for(std::string(cli::kPasswordPromptSuffix)));
    // Long enough that the allocator's bookkeeping in a freed block cannot hide its tail.
    const std::string head = "Pw-typed-at-the-prompt-", tail = "long-enough-to-outlast-free";
    child.type(head);
    child.type(tail + "\n");
    char got = 0;
    ASSERT_EQ(::read(ready[0], &got, 1), 1);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(test::count_in_writable_memory(child.pid(), tail), 0u);
    EXPECT_EQ(test::count_in_writable_memory(child.pid(), test::ascii_utf16le(tail)), 0u);
    EXPECT_GE(test::count_in_writable_memory(child.pid(), "scanned-operator"), 1u);
    ::close(ready[0]);
    ::close(ready[1]);
}

// Both programs make themselves non-dumpable and set their core limit to 0 before anything
// else: stopped as it exits, sandpiper-cli's /proc entry belongs to root, not to the user
// it runs as, and its core limit is 0.
TEST(NoCoreDumps, CliIsNotDumpable) {
    const uid_t as_user = ::geteuid() == 0 ? 65534 : ::geteuid();
    // A copy in a folder anyone may enter, since the build tree may lie below a private home.
    char folder[] = "/tmp/sandpiper-dumpable-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string program = std::string(folder) + "/sandpiper-cli";
    std::filesystem::copy_file(SANDPIPER_CLI_PATH, program);
    ::chmod(folder, 0755);
    ::chmod(program.c_str(), 0755);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(as_user) != 0 || ::setuid(as_user) != 0))
            ::_exit(99);
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        // The leak checker of a sanitizer build stops the world by tracing, which a traced
        // process cannot.
        ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(program.c_str(), "sandpiper-cli", "no-such-command", nullptr);
        ::_exit(98);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(WIFSTOPPED(status)) << "exec failed, status " << status;
    ASSERT_EQ(::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACEEXIT), 0);
    ASSERT_EQ(::ptrace(PTRACE_CONT, child, nullptr, nullptr), 0);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSTOPPED(status) && (status >> 8) == (SIGTRAP | (PTRACE_EVENT_EXIT << 8)))
        << status;
    struct stat entry {};
    ASSERT_EQ(::stat(("/proc/" + std::to_string(child) + "/status").c_str(), &entry), 0);
    std::ifstream limits("/proc/" + std::to_string(child) + "/limits");
    std::string line, core;
    while (std::getline(limits, line))
        if (line.rfind("Max core file size", 0) == 0) core = line;
    ::ptrace(PTRACE_CONT, child, nullptr, nullptr);
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    EXPECT_EQ(entry.st_uid, 0u) << "the process is dumpable";
    ASSERT_NE(as_user, 0u);
    EXPECT_NE(core.find(" 0                    0 "), std::string::npos) << core;
}

}  // namespace
}  // namespace sandpiper::testing
