#include "app/cli/TimeStampedLines.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <streambuf>

namespace sandpiper::cli {

namespace {

bool write_whole(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The write function of the stamped stream. Stdio holds the stream's lock around it, so the
// stamper's state is never touched by two threads at once.
ssize_t write_stamped(void* cookie, const char* data, std::size_t size) {
    auto* stamper = static_cast<LineStamper*>(cookie);
    if (!write_whole(STDERR_FILENO, stamper->stamped({data, size}))) return -1;
    return static_cast<ssize_t>(size);
}

// std::cerr onto whatever `stderr` is at the time of writing, so that both reach the
// descriptor through the one stamper and its lock.
class StdioErrorBuffer final : public std::streambuf {
  protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return std::fwrite(&ch, 1, 1, stderr) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        return static_cast<std::streamsize>(std::fwrite(s, 1, static_cast<std::size_t>(n), stderr));
    }
    int sync() override { return std::fflush(stderr) == 0 ? 0 : -1; }
};

}  // namespace

std::string iso8601_local_time(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[64];
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local) == 0) return "";
    // strftime's offset is +hhmm; ISO 8601's extended form, as the date and time are written,
    // wants +hh:mm.
    std::string out(text);
    if (out.size() >= 5) out.insert(out.size() - 2, ":");
    return out;
}

std::string LineStamper::stamped(std::string_view piece) {
    std::string out;
    out.reserve(piece.size() + 32);
    while (!piece.empty()) {
        if (line_start_) {
            out += now_();
            out += ' ';
            line_start_ = false;
        }
        const std::size_t end = piece.find('\n');
        if (end == std::string_view::npos) {
            out += piece;
            break;
        }
        out += piece.substr(0, end + 1);
        piece.remove_prefix(end + 1);
        line_start_ = true;
    }
    return out;
}

bool time_stamp_standard_error() {
    // Both live as long as the process: stdio and std::cerr may still write while statics are
    // destroyed, and the stream is never closed.
    static auto* const stamper =
        new LineStamper([] { return iso8601_local_time(std::time(nullptr)); });
    static auto* const buffer = new StdioErrorBuffer;
    const cookie_io_functions_t io{nullptr, write_stamped, nullptr, nullptr};
    std::FILE* stamped = ::fopencookie(stamper, "w", io);
    if (stamped == nullptr) return false;
    std::setvbuf(stamped, nullptr, _IONBF, 0);
    std::fflush(stderr);
    stderr = stamped;
    std::cerr.rdbuf(buffer);
    return true;
}

}  // namespace sandpiper::cli
