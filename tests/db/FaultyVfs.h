#pragma once

#include <sqlite3.h>

// An SQLite VFS over the default one that counts the writes, syncs and truncations of every
// file it opens and makes the chosen one fail with an I/O error, as a full or failing disk
// would.
namespace sandpiper::dbtest {

class FaultyVfs {
  public:
    static constexpr const char* kName = "sandpiper-faulty";

    // Registers the VFS (once) and returns it.
    static FaultyVfs& instance();

    // The next `fail_at`-th operation fails (counting from 1); 0 fails none. Resets the count.
    void arm(int fail_at);
    int operations() const { return operations_; }
    int fired() const { return fired_; }

    // Counts one operation; true when it is the one to fail.
    bool should_fail();

  private:
    FaultyVfs() = default;
    int fail_at_ = 0;
    int operations_ = 0;
    int fired_ = 0;
};

}  // namespace sandpiper::dbtest
