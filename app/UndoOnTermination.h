#pragma once

#include <functional>
#include <thread>

namespace sandpiper {

// While it lives, SIGINT and SIGTERM first run `undo` on a thread of its own (it may speak to
// the network, which a signal handler must not), then take the course they would have taken
// without it: the program's earlier handler, or the default end of the program. A second
// signal while `undo` runs takes its course at once. A signal the program was started with
// ignored stays ignored. One at a time per program.
//
// `then`, when given, runs after `undo` on the same thread with the signal's number: a
// program that can end in an orderly way (a batch that writes its tally) ends there itself;
// when it returns, the signal takes its course as above.
class UndoOnTermination {
  public:
    explicit UndoOnTermination(std::function<void()> undo, std::function<void(int)> then = {});
    // Puts the earlier handlers back.
    ~UndoOnTermination();
    UndoOnTermination(const UndoOnTermination&) = delete;
    UndoOnTermination& operator=(const UndoOnTermination&) = delete;

  private:
    void watch();

    std::function<void()> undo_;
    std::function<void(int)> then_;
    std::thread watcher_;
};

}  // namespace sandpiper
