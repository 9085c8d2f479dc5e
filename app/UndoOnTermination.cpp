#include "app/UndoOnTermination.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace sandpiper {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};

// The handler's state: it may only touch what is safe in a signal handler.
int g_wake[2] = {-1, -1};
std::atomic<bool> g_undoing{false};
struct sigaction g_previous[NSIG];
bool g_installed[NSIG] = {};

void put_back(int signal_number) {
    if (g_installed[signal_number]) ::sigaction(signal_number, &g_previous[signal_number], nullptr);
}

extern "C" void on_signal(int signal_number) {
    if (g_undoing.load()) {
        put_back(signal_number);
        ::raise(signal_number);
        return;
    }
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal_number);
    [[maybe_unused]] const ssize_t n = ::write(g_wake[1], &byte, 1);
    errno = saved;
}

}  // namespace

UndoOnTermination::UndoOnTermination(std::function<void()> undo, std::function<void(int)> then)
    : undo_(std::move(undo)), then_(std::move(then)) {
    if (::pipe2(g_wake, O_CLOEXEC) != 0) return;
    g_undoing = false;
    for (const int s : kSignals) {
        struct sigaction previous {};
        if (::sigaction(s, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
        g_previous[s] = previous;
        struct sigaction ours {};
        ours.sa_handler = on_signal;
        sigemptyset(&ours.sa_mask);
        ours.sa_flags = SA_RESTART;
        g_installed[s] = ::sigaction(s, &ours, nullptr) == 0;
    }
    watcher_ = std::thread([this] { watch(); });
}

UndoOnTermination::~UndoOnTermination() {
    for (const int s : kSignals) {
        put_back(s);
        g_installed[s] = false;
    }
    if (watcher_.joinable()) {
        // A zero byte is no signal: it tells the watcher to stop.
        const unsigned char stop = 0;
        [[maybe_unused]] const ssize_t n = ::write(g_wake[1], &stop, 1);
        watcher_.join();
    }
    for (int& fd : g_wake) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

void UndoOnTermination::watch() {
    unsigned char signal_number = 0;
    while (true) {
        const ssize_t n = ::read(g_wake[0], &signal_number, 1);
        if (n == 1) break;
        if (n < 0 && errno == EINTR) continue;
        return;
    }
    if (signal_number == 0) return;
    g_undoing = true;
    if (undo_) undo_();
    if (then_) then_(signal_number);
    put_back(signal_number);
    g_installed[signal_number] = false;
    // Delivered to this thread; the default action ends the whole program.
    ::raise(signal_number);
}

}  // namespace sandpiper
