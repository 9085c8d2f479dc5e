// The office network lives in network, process and mount namespaces of its own: its
// addresses and port 137 collide with nothing else on the machine, and when the test process
// ends, however it ends, the kernel ends every server it started.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tests/e2e/OfficeNetwork.h"
#include "tests/e2e/Process.h"
#include "tests/e2e/TestFolder.h"

namespace sandpiper::e2e {

namespace {
std::string g_folder;
}

const std::string& test_folder() {
    return g_folder;
}

}  // namespace sandpiper::e2e

namespace {

int exit_code(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    std::fprintf(stderr, "e2e_tests: the test process ended by signal %d\n",
                 WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return 1;
}

// The first process of the new namespaces: when it goes, everything in them goes.
int run_tests(int argc, char** argv) {
    // A /proc of the new namespace, seen by nothing outside it: the sanitizers and Samba
    // look up their own processes there by the numbers this namespace gives them.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        std::perror("e2e_tests: mounting /proc");
        return 1;
    }
    const auto lo = sandpiper::e2e::run({"ip", "link", "set", "lo", "up"});
    if (lo.status != 0) {
        std::fprintf(stderr, "e2e_tests: ip link set lo up: %s\n", lo.err.c_str());
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    sandpiper::e2e::OfficeNetwork::shut_down();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "e2e_tests: needs root, for its own network namespace\n");
        return 1;
    }
    char pattern[] = "/tmp/sandpiper-e2e-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        std::perror("e2e_tests: mkdtemp");
        return 1;
    }
    sandpiper::e2e::g_folder = pattern;
    const pid_t self = ::getpid();
    // A keeper process moves into the new namespaces, so that this one stays outside and can
    // still start processes (the sanitizers' own) after the tests are over.
    const pid_t keeper = ::fork();
    if (keeper == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != self) ::_exit(1);
        if (::unshare(CLONE_NEWNET | CLONE_NEWPID) != 0) {
            std::perror("e2e_tests: unshare(CLONE_NEWNET | CLONE_NEWPID)");
            ::_exit(1);
        }
        const pid_t tests = ::fork();
        if (tests == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            std::exit(run_tests(argc, argv));
        }
        ::_exit(tests < 0 ? 1 : exit_code(tests));
    }
    const int result = keeper < 0 ? 1 : exit_code(keeper);
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
    return result;
}
