#include "app/cli/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace sandpiper::cli {

namespace {

mode_t current_umask() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// Why `path` (its link followed) may not be replaced by a file; empty when it may: it is a
// regular file or does not exist yet. A rename over a device, a FIFO or a socket would put
// a file where a program or the system expects that node.
std::string refusal(const std::string& path, const struct stat* found) {
    if (found == nullptr) return "";
    if (S_ISDIR(found->st_mode)) return path + " is a folder";
    if (!S_ISREG(found->st_mode))
        return path + " is not a regular file (a device, FIFO or socket); nothing was written";
    return "";
}

}  // namespace

bool write_file(const std::string& path, std::string_view content, std::string& error) {
    struct stat existing {};
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    error = refusal(path, exists ? &existing : nullptr);
    if (!error.empty()) return false;
    const std::filesystem::path target(path);
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    const std::string temporary(name.data());
    // A file that was there keeps who may read it: an inventory holds licence keys.
    bool ok = ::fchmod(fd, exists ? existing.st_mode & 07777 : 0666 & ~current_umask()) == 0;
    if (ok && exists) {
        struct stat made {};
        ok = ::fstat(fd, &made) == 0;
        if (ok && (made.st_uid != existing.st_uid || made.st_gid != existing.st_gid))
            ok = ::fchown(fd, existing.st_uid, existing.st_gid) == 0;
        // The owner's change may have cleared the set-id bits.
        if (ok) ok = ::fchmod(fd, existing.st_mode & 07777) == 0;
    }
    std::size_t done = 0;
    while (ok && done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    const int saved = errno;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
    error = "cannot write " + path + ": " + std::strerror(ok ? errno : saved);
    ::unlink(temporary.c_str());
    return false;
}

}  // namespace sandpiper::cli
