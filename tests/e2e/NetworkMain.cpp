// The office network lives in a network and process namespace of its own: its addresses and
// port 137 collide with nothing else on the machine, and when the test process ends, however
// it ends, the kernel ends every server it started.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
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
    if (::unshare(CLONE_NEWNET | CLONE_NEWPID) != 0) {
        std::perror("e2e_tests: unshare(CLONE_NEWNET | CLONE_NEWPID)");
        std::filesystem::remove_all(pattern);
        return 1;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("e2e_tests: fork");
        std::filesystem::remove_all(pattern);
        return 1;
    }
    if (child == 0) {
        // The first process of the new namespace: when it goes, everything in it goes.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Seen from inside, the parent lives in another namespace: its PID reads as 0.
        if (::getppid() != 0) ::_exit(1);
        const auto lo = sandpiper::e2e::run({"ip", "link", "set", "lo", "up"});
        if (lo.status != 0) {
            std::fprintf(stderr, "e2e_tests: ip link set lo up: %s\n", lo.err.c_str());
            ::_exit(1);
        }
        ::testing::InitGoogleTest(&argc, argv);
        const int result = RUN_ALL_TESTS();
        sandpiper::e2e::OfficeNetwork::shut_down();
        std::fflush(stdout);
        ::_exit(result);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    std::fprintf(stderr, "e2e_tests: the test process ended by signal %d\n",
                 WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return 1;
}
