#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// `make run` on a terminal of its own, as a developer starts it, with the prerequisites
// that install and build left out (-o), so that its recipe starts this tree's window on
// Qt's offscreen platform. The instance lock in the private runtime folder tells when the
// window is up.
class MakeRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        runtime_ = std::filesystem::temp_directory_path() /
                   ("sandpiper-make-run-" + std::to_string(::getpid()));
        std::filesystem::remove_all(runtime_);
        std::filesystem::create_directories(runtime_);
        std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    }
    void TearDown() override {
        if (child_ > 0) {
            ::kill(-child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
        std::filesystem::remove_all(runtime_);
    }

    bool start() {
        child_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (child_ < 0) return false;
        if (child_ == 0) {
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            ::unsetenv("MAKEFLAGS");
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
            ::setenv("SANDPIPER_DATABASE", (runtime_ / "none.db").c_str(), 1);
            const std::string build = "BUILD=" + std::string(SANDPIPER_BUILD_DIR);
            ::execlp("make", "make", "-C", SANDPIPER_SOURCE_DIR, "--no-print-directory", "-o",
                     "deps", "-o", "programs", build.c_str(), "run", nullptr);
            ::_exit(127);
        }
        return true;
    }

    bool window_up(std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            drain(std::chrono::milliseconds(100));
            if (std::filesystem::exists(runtime_ / "sandpiper.lock")) {
                // The signal handlers are installed just after the lock is taken.
                drain(std::chrono::milliseconds(1000));
                return true;
            }
        }
        return false;
    }

    // Adds what the terminal shows within `wait`; false when nothing came.
    bool drain(std::chrono::milliseconds wait) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) return false;
        screen_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    // make's wait status once it ended within `limit`, else -1.
    int finish(std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            int status = 0;
            if (::waitpid(child_, &status, WNOHANG) == child_) {
                child_ = -1;
                while (drain(std::chrono::milliseconds(200))) {
                }
                return status;
            }
            drain(std::chrono::milliseconds(100));
        }
        return -1;
    }

    std::filesystem::path runtime_;
    pid_t child_ = -1;
    int master_ = -1;
    std::string screen_;
};

// Ctrl-C on the terminal reaches make, its recipe's shell and the window at once; a hang-up
// or a SIGTERM to the whole group (the terminal closing, `timeout`) does the same. A signal
// to the window alone (a session ending it) reaches make only through the recipe.
enum class Sent { ByKeyboard, ToGroup, ToWindow };
struct Interruption {
    const char* name;
    int signal_number;
    Sent sent;
};

void PrintTo(const Interruption& i, std::ostream* out) {
    *out << i.name;
}

class MakeRunInterrupted : public MakeRunTest,
                           public ::testing::WithParamInterface<Interruption> {};

TEST_P(MakeRunInterrupted, EndsAsTheWindowDidWithoutMakesErrorLine) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(window_up(std::chrono::seconds(60))) << screen_;
    switch (GetParam().sent) {
        case Sent::ByKeyboard:
            ASSERT_EQ(::write(master_, "\x03", 1), 1);
            break;
        case Sent::ToGroup:
            ASSERT_EQ(::kill(-child_, GetParam().signal_number), 0);
            break;
        case Sent::ToWindow: {
            // The instance lock's first line is its owner's process id.
            pid_t window = 0;
            std::ifstream(runtime_ / "sandpiper.lock") >> window;
            ASSERT_GT(window, 0);
            ASSERT_EQ(::kill(window, GetParam().signal_number), 0);
            break;
        }
    }
    const int status = finish(std::chrono::seconds(30));
    ASSERT_NE(status, -1) << "make run did not end: " << screen_;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam().signal_number)
        << "wait status " << status << ": " << screen_;
    EXPECT_EQ(screen_.find("make: ***"), std::string::npos) << screen_;
}

INSTANTIATE_TEST_SUITE_P(Signals, MakeRunInterrupted,
                         ::testing::Values(Interruption{"CtrlC", SIGINT, Sent::ByKeyboard},
                                           Interruption{"Terminate", SIGTERM, Sent::ToGroup},
                                           Interruption{"HangUp", SIGHUP, Sent::ToGroup},
                                           Interruption{"WindowAlone", SIGTERM, Sent::ToWindow}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
