#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace sandpiper::test {

// How often `needle` occurs in the writable memory (heap, stacks, data) of another process,
// read through /proc/PID/mem: what a core dump of it would hold. Reserved areas larger than
// 1 GiB (a sanitizer's shadow) are skipped, since nothing of a program's own lives there.
inline std::size_t count_in_writable_memory(pid_t pid, std::string_view needle) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
    if (mem < 0 || needle.empty()) return 0;
    std::size_t count = 0;
    std::string line;
    std::vector<char> chunk(1 << 20);
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, name;
        fields >> range >> perms >> offset >> device >> inode >> name;
        if (perms.size() < 2 || perms[1] != 'w' || name == "[vvar]" || name == "[vsyscall]")
            continue;
        const auto dash = range.find('-');
        const std::uint64_t begin = std::stoull(range.substr(0, dash), nullptr, 16);
        const std::uint64_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
        if (end - begin > (std::uint64_t{1} << 30)) continue;
        // Chunks overlap by the needle's length less one, so nothing is missed at a seam.
        for (std::uint64_t at = begin; at < end;) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), end - at));
            const ssize_t got = ::pread(mem, chunk.data(), want, static_cast<off_t>(at));
            if (got <= 0) break;
            const std::string_view data{chunk.data(), static_cast<std::size_t>(got)};
            for (std::size_t p = data.find(needle); p != std::string_view::npos;
                 p = data.find(needle, p + 1))
                ++count;
            if (static_cast<std::uint64_t>(got) < needle.size() || at + got >= end) break;
            at += static_cast<std::uint64_t>(got) - (needle.size() - 1);
        }
    }
    ::close(mem);
    return count;
}

// The UTF-16LE form of an ASCII text, as the NT hash is taken over it.
inline std::string ascii_utf16le(std::string_view text) {
    std::string out;
    for (const char c : text) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

}  // namespace sandpiper::test
