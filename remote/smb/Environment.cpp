#include "remote/smb/Environment.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

namespace sandpiper::smb {

void system_random(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Without randomness no key can be made safely; going on would be worse.
            std::abort();
        }
        done += static_cast<std::size_t>(n);
    }
}

void system_sleep(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

std::uint64_t system_filetime() {
    using namespace std::chrono;
    // 11644473600 seconds lie between 1601-01-01 and 1970-01-01.
    const auto since_epoch = duration_cast<nanoseconds>(system_clock::now().time_since_epoch());
    return static_cast<std::uint64_t>(since_epoch.count() / 100) + 116444736000000000ULL;
}

}  // namespace sandpiper::smb
