#include "remote/smb/PipeFibers.h"

#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#define SANDPIPER_FIBER_ASAN 1
#endif

namespace sandpiper::smb {

namespace {

// The calls a fiber makes go down through RPC, signing and sealing; the address sanitizer's
// frames are several times larger. Only the pages touched are ever backed.
constexpr std::size_t kStackBytes = 512 * 1024;

void start_switch(void** fake_stack, const void* bottom, std::size_t size) {
#ifdef SANDPIPER_FIBER_ASAN
    __sanitizer_start_switch_fiber(fake_stack, bottom, size);
#else
    (void)fake_stack, (void)bottom, (void)size;
#endif
}

void finish_switch(void* fake_stack, const void** bottom, std::size_t* size) {
#ifdef SANDPIPER_FIBER_ASAN
    __sanitizer_finish_switch_fiber(fake_stack, bottom, size);
#else
    (void)fake_stack, (void)bottom, (void)size;
#endif
}

// The address sanitizer's own swapcontext writes a warning to standard error at a program's
// first switch, which would change what the program prints; every switch here tells the
// sanitizer of the stacks itself, so libc's is called directly.
int switch_context(ucontext_t* from, const ucontext_t* to) {
#ifdef SANDPIPER_FIBER_ASAN
    using Swap = int (*)(ucontext_t*, const ucontext_t*);
    static const Swap libc_swap = [] {
        void* libc = ::dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
        void* swap = libc != nullptr ? ::dlsym(libc, "swapcontext") : nullptr;
        return swap != nullptr ? reinterpret_cast<Swap>(swap) : &::swapcontext;
    }();
    return libc_swap(from, to);
#else
    return ::swapcontext(from, to);
#endif
}

// The loop running on this thread, for a fiber's first moment: makecontext passes ints only.
thread_local PipeFibers* running_loop = nullptr;

}  // namespace

PipeFibers::~PipeFibers() {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    for (const auto& f : fibers_)
        if (f->stack != nullptr)
            ::munmap(static_cast<char*>(f->stack) - page, f->stack_size + page);
}

void PipeFibers::add(std::function<void()> work) {
    auto f = std::make_unique<Fiber>();
    f->work = std::move(work);
    fibers_.push_back(std::move(f));
}

bool PipeFibers::start(Fiber& f) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // A page below the stack that faults, so that an overflow stops the program rather than
    // writing over another fiber's stack.
    void* region = ::mmap(nullptr, kStackBytes + page, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (region == MAP_FAILED) return false;
    if (::mprotect(region, page, PROT_NONE) != 0) {
        ::munmap(region, kStackBytes + page);
        return false;
    }
    f.stack = static_cast<char*>(region) + page;
    f.stack_size = kStackBytes;
#ifdef SANDPIPER_FIBER_ASAN
    // The mapping may reuse addresses an earlier fiber's frames left poisoned.
    __asan_unpoison_memory_region(f.stack, f.stack_size);
#endif
    if (::getcontext(&f.context) != 0) return false;
    f.context.uc_stack.ss_sp = f.stack;
    f.context.uc_stack.ss_size = f.stack_size;
    f.context.uc_link = &loop_;
    ::makecontext(&f.context, &PipeFibers::entry, 0);
    return true;
}

void PipeFibers::entry() {
    PipeFibers& self = *running_loop;
    Fiber& f = *self.running_;
    finish_switch(nullptr, &self.loop_stack_, &self.loop_stack_size_);
    f.work();
    f.done = true;
    // The fiber ends here: uc_link goes back to the loop, and its fake stack goes with it.
    start_switch(nullptr, self.loop_stack_, self.loop_stack_size_);
}

void PipeFibers::resume(Fiber& f) {
    running_ = &f;
    void* fake_stack = nullptr;
    start_switch(&fake_stack, f.stack, f.stack_size);
    switch_context(&loop_, &f.context);
    finish_switch(fake_stack, nullptr, nullptr);
    running_ = nullptr;
}

void PipeFibers::give_way() {
    Fiber& f = *running_;
    start_switch(&f.fake_stack, loop_stack_, loop_stack_size_);
    switch_context(&f.context, &loop_);
    finish_switch(f.fake_stack, &loop_stack_, &loop_stack_size_);
}

void PipeFibers::await_reply(std::uint64_t message_id) {
    awaiting_[message_id] = running_;
    give_way();
}

void PipeFibers::await_any_reply() {
    awaiting_any_.push_back(running_);
    give_way();
}

void PipeFibers::run() {
    std::size_t live = 0;
    for (const auto& f : fibers_) {
        if (f->done || f->stack != nullptr) continue;
        // A work without a stack is not run: what it would have read is asked directly.
        if (!start(*f)) {
            f->done = true;
            continue;
        }
        ++live;
        wake(f.get());
    }
    running_loop = this;
    session_.set_waiter(this);
    while (live > 0) {
        while (!runnable_.empty()) {
            Fiber* f = runnable_.front();
            runnable_.pop_front();
            resume(*f);
            if (f->done) --live;
        }
        if (live == 0) break;
        // Every fiber waits: for a reply, or for a credit that comes with one.
        const bool reading = session_.replies_awaited();
        const SmbSession::ReadOne read = reading ? session_.read_one() : SmbSession::ReadOne{};
        if (read.what == SmbSession::ReadOne::What::Answered) {
            if (const auto it = awaiting_.find(read.message_id); it != awaiting_.end()) {
                wake(it->second);
                awaiting_.erase(it);
            }
        } else if (read.what == SmbSession::ReadOne::What::Failed || !reading) {
            // Every request in flight has its failure filed; and with none in flight, nothing
            // is left to read, so every fiber goes on to see what it got.
            for (const auto& [id, f] : awaiting_) wake(f);
            awaiting_.clear();
        }
        for (Fiber* f : awaiting_any_) wake(f);
        awaiting_any_.clear();
    }
    session_.set_waiter(nullptr);
    running_loop = nullptr;
}

}  // namespace sandpiper::smb
