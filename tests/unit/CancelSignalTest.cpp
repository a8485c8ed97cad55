#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include "common/CancelSignal.h"

TEST(CancelSignal, TerminationIsCaughtAndEndsTheWatchedInput) {
    ASSERT_TRUE(CancelSignal::install());
    CancelSignal::reset();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    CancelSignal::watchInput(fds[0]);
    EXPECT_FALSE(CancelSignal::requested());

    ASSERT_EQ(std::raise(SIGTERM), 0);
    EXPECT_TRUE(CancelSignal::requested());
    // The pipe still holds a byte and its writer is open, yet the input ends.
    char byte = 0;
    EXPECT_EQ(::read(fds[0], &byte, 1), 0);

    // A closed reader is an error to write to, not the end of the process.
    ASSERT_EQ(::raise(SIGPIPE), 0);
    CancelSignal::watchInput(-1);
    CancelSignal::reset();
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(CancelSignal, ACancelBeforeTheInputIsWatchedStillEndsIt) {
    ASSERT_TRUE(CancelSignal::install());
    CancelSignal::reset();
    CancelSignal::watchInput(-1);
    ASSERT_EQ(std::raise(SIGTERM), 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    CancelSignal::watchInput(fds[0]);
    char byte = 0;
    EXPECT_EQ(::read(fds[0], &byte, 1), 0);  // would block on the empty pipe
    CancelSignal::watchInput(-1);
    CancelSignal::reset();
    ::close(fds[0]);
    ::close(fds[1]);
}
