#include "app/cli/BatchProgress.h"

#include <string>

namespace sandpiper::cli {

namespace {

constexpr long kProgressBarWidth = 30;

}  // namespace

void BatchProgress::show(long done, long total) {
    std::lock_guard lock{mutex_};
    draw(done, total, nullptr);
}

void BatchProgress::show(long done, long total, int in_flight) {
    std::lock_guard lock{mutex_};
    draw(done, total, &in_flight);
}

void BatchProgress::draw(long done, long total, const int* in_flight) {
    if (total <= 0) return;
    if (done < 0) done = 0;
    if (done > total) done = total;
    const std::string flying =
        in_flight != nullptr ? ", " + std::to_string(*in_flight) + " in flight" : "";
    if (!terminal_) {
        out_ << done << " / " << total << flying << '\n' << std::flush;
        return;
    }
    const long filled = done * kProgressBarWidth / total;
    const long percent = done * 100 / total;
    // Carriage return and erase to the end of the line: the bar is drawn over itself.
    out_ << "\r\x1b[K[" << std::string(static_cast<std::size_t>(filled), '#')
         << std::string(static_cast<std::size_t>(kProgressBarWidth - filled), '-') << "] " << done
         << " / " << total << " (" << percent << "%" << flying << ")" << std::flush;
    bar_open_ = true;
}

void BatchProgress::finish() {
    std::lock_guard lock{mutex_};
    finish_locked();
}

void BatchProgress::finish_locked() {
    if (!bar_open_) return;
    out_ << '\n' << std::flush;
    bar_open_ = false;
}

void BatchProgress::line(std::string_view text) {
    std::lock_guard lock{mutex_};
    finish_locked();
    out_ << text << '\n' << std::flush;
}

}  // namespace sandpiper::cli
