#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <ostream>
#include <string_view>

namespace sandpiper::cli {

// The batch's progress on standard error: on a terminal one bar that redraws in place, else
// one plain "done / total" line per step, which a log or a pipe keeps readable. With hosts
// surveyed side by side it also shows how many are in flight. Safe to call from several
// threads: each bar, line and question is written whole.
class BatchProgress {
  public:
    BatchProgress(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}
    ~BatchProgress() { finish(); }
    BatchProgress(const BatchProgress&) = delete;
    BatchProgress& operator=(const BatchProgress&) = delete;

    void show(long done, long total);
    void show(long done, long total, int in_flight);
    // Ends the bar's line, so that what follows starts on a line of its own.
    void finish();
    // One line for the operator, below the bar.
    void line(std::string_view text);
    // Runs `ask` (a question on the terminal) with the bar left alone meanwhile.
    template <typename Ask>
    auto while_asking(bool below_bar, Ask&& ask) {
        std::lock_guard lock{mutex_};
        if (below_bar) finish_locked();
        return ask();
    }
    // Runs `say`, the last words of a program that ends in it, below the bar and with no
    // other line after them. A question left open on the terminal does not hold them up:
    // its line is ended and `say` runs without waiting for the answer.
    template <typename Say>
    void last_words(Say&& say) {
        std::unique_lock lock{mutex_, std::defer_lock};
        if (lock.try_lock_for(std::chrono::milliseconds(200))) {
            finish_locked();
        } else {
            out_ << '\n' << std::flush;
        }
        say();
    }

  private:
    void draw(long done, long total, const int* in_flight);
    void finish_locked();

    std::timed_mutex mutex_;
    std::ostream& out_;
    bool terminal_;
    bool bar_open_ = false;
};

}  // namespace sandpiper::cli
