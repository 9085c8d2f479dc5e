#include "tests/e2e/network/PrivateNetwork.h"

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/e2e/network/Process.h"

namespace sandpiper::e2e {

namespace {

std::string g_folder;
constexpr const char* kLeftovers = "leftover-folders";

void remove_leftovers() {
    std::ifstream list(g_folder + "/" + kLeftovers);
    std::string folder;
    std::error_code ignored;
    while (std::getline(list, folder))
        if (folder.rfind("/tmp/", 0) == 0) std::filesystem::remove_all(folder, ignored);
}

int exit_code(const char* program, pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    std::fprintf(stderr, "%s: the test process ended by signal %d\n", program,
                 WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return 1;
}

int run_inside(const char* program, const std::function<int()>& body) {
    // The sanitizers and Samba look up their own processes in /proc by the numbers this
    // namespace gives them.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        std::fprintf(stderr, "%s: mounting /proc: %s\n", program, std::strerror(errno));
        return 1;
    }
    const Finished lo = run({"ip", "link", "set", "lo", "up"});
    if (lo.status != 0) {
        std::fprintf(stderr, "%s: ip link set lo up: %s\n", program, lo.err.c_str());
        return 1;
    }
    return body();
}

}  // namespace

const std::string& test_folder() {
    return g_folder;
}

void note_leftover(const std::string& folder) {
    std::ofstream(g_folder + "/" + kLeftovers, std::ios::app) << folder << "\n";
}

int run_in_private_network(const char* program, const std::function<int()>& body) {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "%s: needs root, for network namespaces of its own\n", program);
        return 1;
    }
    char pattern[] = "/tmp/sandpiper-e2e-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        std::fprintf(stderr, "%s: mkdtemp: %s\n", program, std::strerror(errno));
        return 1;
    }
    g_folder = pattern;
    const pid_t self = ::getpid();
    // A keeper process moves into the new namespaces, so that this one stays outside and can
    // still start processes (the sanitizers' own) after the body is over.
    const pid_t keeper = ::fork();
    if (keeper == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != self) ::_exit(1);
        if (::unshare(CLONE_NEWNET | CLONE_NEWPID) != 0) {
            std::fprintf(stderr, "%s: unshare: %s\n", program, std::strerror(errno));
            ::_exit(1);
        }
        const pid_t first = ::fork();
        if (first == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            std::exit(run_inside(program, body));
        }
        ::_exit(first < 0 ? 1 : exit_code(program, first));
    }
    const int result = keeper < 0 ? 1 : exit_code(program, keeper);
    remove_leftovers();
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
    return result;
}

}  // namespace sandpiper::e2e
