#include "app/cli/TerminalPrompt.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace sandpiper::cli {

namespace {

// Restores the terminal's settings however the read ends.
class EchoOff {
  public:
    EchoOff(int fd, bool echo) : fd_(fd) {
        if (echo || tcgetattr(fd_, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        active_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (active_) tcsetattr(fd_, TCSAFLUSH, &saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
    int fd_;
    termios saved_{};
    bool active_ = false;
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
            char c = 0;
            for (;;) {
                const ssize_t n = ::read(fd, &c, 1);
                if (n <= 0) break;
                if (c == '\n') {
                    line = std::move(text);
                    break;
                }
                text.push_back(c);
            }
        }
    }
    ::close(fd);
    return line;
}

}  // namespace sandpiper::cli
