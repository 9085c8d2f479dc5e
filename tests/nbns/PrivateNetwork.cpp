#include "PrivateNetwork.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace sandpiper::testing {

namespace {

std::string errno_text(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

bool loopback_up(std::string& why_not) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why_not = errno_text("socket");
        return false;
    }
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    if (ok) {
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
        ok = ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    }
    if (!ok) why_not = errno_text("bringing lo up");
    ::close(fd);
    return ok;
}

}  // namespace

bool enter_private_network(std::string& why_not) {
    static std::once_flag once;
    static bool entered = false;
    static std::string failure;
    std::call_once(once, [] {
        if (::geteuid() != 0) {
            failure = "needs root for a private network namespace";
            return;
        }
        // Only the calling thread moves; the tests call this before they start any thread.
        if (::unshare(CLONE_NEWNET) != 0) {
            failure = errno_text("unshare(CLONE_NEWNET)");
            return;
        }
        entered = loopback_up(failure);
    });
    why_not = failure;
    return entered;
}

bool add_loopback_address(const std::string& address, std::string& why_not) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why_not = errno_text("socket");
        return false;
    }
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo:nbns", IFNAMSIZ - 1);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    bool ok = ::inet_pton(AF_INET, address.c_str(), &in.sin_addr) == 1;
    std::memcpy(&ifr.ifr_addr, &in, sizeof in);
    ok = ok && ::ioctl(fd, SIOCSIFADDR, &ifr) == 0;
    if (ok) {
        ::inet_pton(AF_INET, "255.0.0.0", &in.sin_addr);
        std::memcpy(&ifr.ifr_netmask, &in, sizeof in);
        ok = ::ioctl(fd, SIOCSIFNETMASK, &ifr) == 0;
    }
    if (!ok) why_not = errno_text(("adding " + address + " to lo").c_str());
    ::close(fd);
    return ok;
}

}  // namespace sandpiper::testing
