#pragma once

#include <ostream>

namespace sandpiper::cli {

// The batch's progress on standard error: on a terminal one bar that redraws in place, else
// one plain "done / total" line per step, which a log or a pipe keeps readable.
class BatchProgress {
  public:
    BatchProgress(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}
    ~BatchProgress() { finish(); }
    BatchProgress(const BatchProgress&) = delete;
    BatchProgress& operator=(const BatchProgress&) = delete;

    void show(long done, long total);
    // Ends the bar's line, so that what follows starts on a line of its own.
    void finish();

  private:
    std::ostream& out_;
    bool terminal_;
    bool bar_open_ = false;
};

}  // namespace sandpiper::cli
