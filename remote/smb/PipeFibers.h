#pragma once

#include <ucontext.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "remote/smb/SmbSession.h"

namespace sandpiper::smb {

// Several callers of one SMB session run side by side on the calling thread alone: each work
// runs on a fiber (a stack of its own, switched to with swapcontext), and a fiber whose
// request waits for its reply gives way to the others. Once every fiber waits, the loop reads
// the next reply from the session and resumes only the fiber whose request it answers. No
// thread is started and no waiter is woken for another's reply; the connection's waits, and
// the event pumping in them, stay on this thread.
class PipeFibers final : public SmbSession::ReplyWaiter {
  public:
    explicit PipeFibers(SmbSession& session) : session_(session) {}
    ~PipeFibers() override;
    PipeFibers(const PipeFibers&) = delete;
    PipeFibers& operator=(const PipeFibers&) = delete;

    // Adds a work to the next run().
    void add(std::function<void()> work);
    // Runs every work added until each has returned.
    void run();

    void await_reply(std::uint64_t message_id) override;
    void await_any_reply() override;

  private:
    struct Fiber {
        std::function<void()> work;
        ucontext_t context{};
        void* stack = nullptr;
        std::size_t stack_size = 0;
        bool done = false;
        void* fake_stack = nullptr;  // the address sanitizer's, across a switch
    };
    static void entry();
    bool start(Fiber& f);
    // From the loop into `f`, until it waits or returns.
    void resume(Fiber& f);
    // From the running fiber back to the loop.
    void give_way();
    void wake(Fiber* f) { runnable_.push_back(f); }

    SmbSession& session_;
    std::vector<std::unique_ptr<Fiber>> fibers_;
    std::deque<Fiber*> runnable_;
    std::map<std::uint64_t, Fiber*> awaiting_;  // by the MessageId of the reply awaited
    std::vector<Fiber*> awaiting_any_;
    Fiber* running_ = nullptr;
    ucontext_t loop_{};
    const void* loop_stack_ = nullptr;  // the loop's stack, for the address sanitizer
    std::size_t loop_stack_size_ = 0;
};

}  // namespace sandpiper::smb
