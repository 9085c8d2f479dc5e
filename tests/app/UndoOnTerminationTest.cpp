#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/UndoOnTermination.h"

namespace sandpiper {
namespace {

// Runs `body` in a child process and gives its wait status; the child writes one byte to
// `out` when its undo runs.
int in_child(const std::function<void(int out)>& body, std::string& written) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        body(fds[1]);
        ::_exit(0);
    }
    ::close(fds[1]);
    char buffer[16];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) written.append(buffer, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

TEST(UndoOnTermination, SignalRunsTheUndoThenEndsTheProgramAsItWouldHave) {
    for (const int signal_number : {SIGINT, SIGTERM}) {
        std::string written;
        const int status = in_child(
            [signal_number](int out) {
                const UndoOnTermination guard{[out] {
                    // A restore that takes a while still finishes before the end.
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    [[maybe_unused]] const ssize_t n = ::write(out, "u", 1);
                }};
                ::kill(::getpid(), signal_number);
                std::this_thread::sleep_for(std::chrono::seconds(5));
                [[maybe_unused]] const ssize_t n = ::write(out, "late", 4);
            },
            written);
        EXPECT_TRUE(WIFSIGNALED(status)) << signal_number;
        EXPECT_EQ(WTERMSIG(status), signal_number);
        EXPECT_EQ(written, "u") << "undone once, and nothing ran on after it";
    }
}

// The orderly end comes after the undo and may end the program with a status of its own; a
// second signal meanwhile ends it at once, by that signal.
TEST(UndoOnTermination, ThenRunsAfterTheUndoAndASecondSignalEndsAtOnce) {
    for (const bool second : {false, true}) {
        std::string written;
        const int status = in_child(
            [second](int out) {
                const UndoOnTermination guard{
                    [out] { [[maybe_unused]] const ssize_t n = ::write(out, "u", 1); },
                    [out, second](int signal_number) {
                        [[maybe_unused]] ssize_t n =
                            ::write(out, signal_number == SIGINT ? "i" : "?", 1);
                        if (second) {
                            ::kill(::getpid(), SIGINT);
                            std::this_thread::sleep_for(std::chrono::seconds(5));
                            n = ::write(out, "late", 4);
                        }
                        ::_exit(130);
                    }};
                ::kill(::getpid(), SIGINT);
                std::this_thread::sleep_for(std::chrono::seconds(5));
            },
            written);
        EXPECT_EQ(written, "ui") << second;
        if (second) {
            EXPECT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), SIGINT);
        } else {
            EXPECT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 130);
        }
    }
}

TEST(UndoOnTermination, IgnoredSignalStaysIgnoredAndHandlersComeBack) {
    std::string written;
    const int status = in_child(
        [](int out) {
            ::signal(SIGTERM, SIG_IGN);
            {
                const UndoOnTermination guard{
                    [out] { [[maybe_unused]] const ssize_t n = ::write(out, "u", 1); }};
                ::kill(::getpid(), SIGTERM);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            // Without the guard, SIGINT has its default action again: the undo does not run.
            ::kill(::getpid(), SIGINT);
            std::this_thread::sleep_for(std::chrono::seconds(5));
        },
        written);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_EQ(written, "");
}

}  // namespace
}  // namespace sandpiper
