#include "app/cli/TerminalPrompt.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>

#include "remote/smb/Secret.h"

namespace sandpiper::cli {

namespace {

// A line longer than this is not an account or a password; the buffer is reserved whole so
// that no partial copy of a password is freed when it grows.
constexpr std::size_t kMaxLine = 1024;

// The terminal settings to put back when a signal ends the program at the prompt. Only the
// signal handler and the guard below touch them.
int g_terminal = -1;
termios g_saved{};

constexpr int kRestoringSignals[] = {SIGINT, SIGTERM};

extern "C" void restore_terminal_and_reraise(int signal_number) {
    if (g_terminal >= 0) ::tcsetattr(g_terminal, TCSAFLUSH, &g_saved);
    // The signal then does what it would have done without us, ending the program.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal_number, &fallback, nullptr);
    ::raise(signal_number);
}

// Turns echo off, and puts the terminal's settings back however the read ends: on return,
// and on SIGINT or SIGTERM, which would otherwise leave the shell without echo.
class EchoOff {
  public:
    EchoOff(int fd, bool echo) : fd_(fd) {
        if (echo || tcgetattr(fd_, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        g_saved = saved_;
        g_terminal = fd_;
        for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i) {
            struct sigaction handler {};
            handler.sa_handler = restore_terminal_and_reraise;
            sigemptyset(&handler.sa_mask);
            ::sigaction(kRestoringSignals[i], nullptr, &previous_[i]);
            // A signal the program ignores stays ignored.
            if (previous_[i].sa_handler == SIG_IGN) continue;
            ::sigaction(kRestoringSignals[i], &handler, nullptr);
        }
        active_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (g_terminal < 0) return;
        if (active_) tcsetattr(fd_, TCSAFLUSH, &saved_);
        for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i)
            ::sigaction(kRestoringSignals[i], &previous_[i], nullptr);
        g_terminal = -1;
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
    int fd_;
    termios saved_{};
    bool active_ = false;
    struct sigaction previous_[std::size(kRestoringSignals)]{};
};

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::optional<std::string> ask_on_terminal(std::string_view prompt, bool echo) {
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> line;
    {
        EchoOff guard(fd, echo);
        if (write_all(fd, prompt)) {
            std::string text;
            text.reserve(kMaxLine);
            char c = 0;
            bool too_long = false;
            for (;;) {
                const ssize_t n = ::read(fd, &c, 1);
                if (n <= 0) break;
                if (c == '\n') {
                    if (!too_long) line = std::move(text);
                    break;
                }
                if (text.size() + 1 < kMaxLine) {
                    text.push_back(c);
                } else {
                    too_long = true;
                }
            }
            smb::wipe(&c, sizeof c);
            smb::wipe(text);
        }
    }
    ::close(fd);
    return line;
}

}  // namespace sandpiper::cli
