#include "app/cli/BatchProgress.h"

#include <string>

namespace sandpiper::cli {

namespace {

constexpr long kBarWidth = 30;

}  // namespace

void BatchProgress::show(long done, long total) {
    if (total <= 0) return;
    if (done < 0) done = 0;
    if (done > total) done = total;
    if (!terminal_) {
        out_ << done << " / " << total << '\n' << std::flush;
        return;
    }
    const long filled = done * kBarWidth / total;
    const long percent = done * 100 / total;
    // Carriage return and erase to the end of the line: the bar is drawn over itself.
    out_ << "\r\x1b[K[" << std::string(static_cast<std::size_t>(filled), '#')
         << std::string(static_cast<std::size_t>(kBarWidth - filled), '-') << "] " << done << " / "
         << total << " (" << percent << "%)" << std::flush;
    bar_open_ = true;
}

void BatchProgress::finish() {
    if (!bar_open_) return;
    out_ << '\n' << std::flush;
    bar_open_ = false;
}

}  // namespace sandpiper::cli
