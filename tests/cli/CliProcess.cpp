#include "tests/cli/CliProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <thread>

#include "tests/support/TimeStamps.h"

namespace sandpiper::testing {

namespace {

// Reads both descriptors until each reports its end, so neither pipe can fill and stall
// the child. False when the child went quiet for 30 seconds without closing them.
bool drain(int out_fd, int err_fd, std::string& out, std::string& err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open = 2;
    char buffer[4096];
    while (open > 0) {
        const int ready = ::poll(fds, 2, 30000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // End of the pipe, or EIO once the pty's child side has closed.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    return true;
}

CliResult run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
              bool terminal, bool terminal_out,
              std::optional<std::chrono::milliseconds> interrupt_after) {
    CliResult result;
    int out_pipe[2];
    int err_pipe[2] = {-1, -1};
    int pty_parent = -1, pty_child = -1;
    if (terminal_out) {
        termios raw{};
        ::cfmakeraw(&raw);
        if (::openpty(&out_pipe[0], &out_pipe[1], nullptr, &raw, nullptr) != 0) return result;
    } else if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        return result;
    }
    if (terminal) {
        if (::openpty(&pty_parent, &pty_child, nullptr, nullptr, nullptr) != 0) return result;
    } else if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        return result;
    }

    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null_in = ::open("/dev/null", O_RDONLY);
        ::dup2(null_in, STDIN_FILENO);
        ::dup2(out_pipe[1], STDOUT_FILENO);
        ::dup2(terminal ? pty_child : err_pipe[1], STDERR_FILENO);
        for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        std::string path = SANDPIPER_CLI_PATH;
        argv.push_back(path.data());
        std::vector<std::string> copies = args;
        for (std::string& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    int err_read = -1;
    if (terminal) {
        ::close(pty_child);
        err_read = pty_parent;
    } else {
        ::close(err_pipe[1]);
        err_read = err_pipe[0];
    }
    std::thread interrupter;
    if (interrupt_after && pid > 0) {
        interrupter = std::thread([pid, delay = *interrupt_after] {
            std::this_thread::sleep_for(delay);
            ::kill(pid, SIGINT);
        });
    }
    // A hung child is killed, so that the test fails instead of waiting for it for ever.
    if (!drain(out_pipe[0], err_read, result.out, result.err) && pid > 0) ::kill(pid, SIGKILL);
    if (interrupter.joinable()) interrupter.join();
    ::close(out_pipe[0]);
    ::close(err_read);
    result.err_as_written = result.err;
    if (!terminal) result.err = test::without_time_stamps(result.err);
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid) {
        if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace

CliResult run_cli(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env, bool terminal, bool terminal_out) {
    return run(args, env, terminal, terminal_out, std::nullopt);
}

CliResult run_cli_interrupted(const std::vector<std::string>& args,
                              const std::map<std::string, std::string>& env,
                              std::chrono::milliseconds interrupt_after, bool terminal) {
    return run(args, env, terminal, false, interrupt_after);
}

}  // namespace sandpiper::testing
