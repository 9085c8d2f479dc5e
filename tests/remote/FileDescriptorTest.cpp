#include "base/FileDescriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <utility>

namespace sandpiper {
namespace {

bool is_open(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// A moved descriptor is closed once, by its last owner, and released one not at all.
TEST(FileDescriptor, ClosesOnceByItsLastOwner) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const int read_end = pipe_ends[0];
    {
        FileDescriptor first(read_end);
        FileDescriptor second = std::move(first);
        EXPECT_EQ(second.get(), read_end);
        EXPECT_TRUE(is_open(read_end));
    }
    EXPECT_FALSE(is_open(read_end));

    const int write_end = pipe_ends[1];
    {
        FileDescriptor held(write_end);
        EXPECT_EQ(held.release(), write_end);
    }
    EXPECT_TRUE(is_open(write_end));
    FileDescriptor reused(write_end);
    reused.reset();
    EXPECT_FALSE(is_open(write_end));
}

}  // namespace
}  // namespace sandpiper
