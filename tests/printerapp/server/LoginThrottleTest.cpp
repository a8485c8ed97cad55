// How password checks are slowed after failures: the wait doubles by
// address and by user name, an address is locked out after repeated
// failures while the user name never is, and old failures are forgotten.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "printerapp/server/LoginThrottle.h"

namespace {

using Clock = LoginThrottle::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Tests LoginThrottle: failed records a failure by address and by user name, before turns the
// records into a Decision of locked plus a wait, and succeeded clears a user. The wait starts at 1
// s, doubles with each failure and counts from the last one, up to a limit per address and a lower
// one per user name. Only an address is locked out after enough failures, and failures older than
// the forgetting time no longer count. Times are offsets from this fixed instant an hour past the
// clock's epoch.
const Clock::time_point kStart = Clock::time_point() + std::chrono::hours(1);

// Compares waits in whole milliseconds.
milliseconds waitMs(const LoginThrottle::Decision& decision) {
    return std::chrono::duration_cast<milliseconds>(decision.wait);
}

// Worked out: n failures give 1000 × 2^(n−1) ms, so four give 8000; six would give 32000, which
// the address limit caps at 30000.
TEST(LoginThrottle, TheWaitDoublesWithEveryFailureUpToItsLimit) {
    struct Case {
        const char* name;
        int failures;           // from one address for one user, at kStart
        milliseconds expected;  // wait for the next check, asked at once
    } cases[] = {
        {"none", 0, milliseconds(0)},
        {"one", 1, milliseconds(1000)},
        {"two", 2, milliseconds(2000)},
        {"four", 4, milliseconds(8000)},
        {"six: the address's limit", 6, milliseconds(30000)},
        {"nine: still below the lockout", 9, milliseconds(30000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoginThrottle throttle;
        for (int i = 0; i < c.failures; ++i) throttle.failed("10.0.0.9", "admin", kStart);
        const auto decision = throttle.before("10.0.0.9", "admin", kStart);
        EXPECT_FALSE(decision.locked);
        EXPECT_EQ(waitMs(decision), c.expected);
    }
}

// After 12 failures the address is locked for every name. admin asking from another address waits
// 8000 ms, the user name's limit, and a different name there waits nothing.
TEST(LoginThrottle, TheUserNameIsSlowedButNeverLockedOut) {
    struct Case {
        const char* name;
        std::string address;  // asking after 12 failures from 10.0.0.9 for "admin"
        std::string user;
        bool locked;
        milliseconds wait;
    } cases[] = {
        {"the guessing address is locked out", "10.0.0.9", "admin", true, milliseconds(0)},
        {"it is locked out for any name", "10.0.0.9", "other", true, milliseconds(0)},
        {"the admin elsewhere waits the user's limit", "10.0.0.5", "admin", false,
         milliseconds(8000)},
        {"another user elsewhere does not wait", "10.0.0.5", "other", false, milliseconds(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoginThrottle throttle;
        for (int i = 0; i < 12; ++i) throttle.failed("10.0.0.9", "admin", kStart);
        const auto decision = throttle.before(c.address, c.user, kStart);
        EXPECT_EQ(decision.locked, c.locked);
        if (!c.locked) {
            EXPECT_EQ(waitMs(decision), c.wait);
        }
    }
}

// Three failures give 4000 ms from the last one; 3 s later 1000 ms are left, and after 5 s none.
TEST(LoginThrottle, WaitsCountFromTheLastFailureAndOldFailuresAreForgotten) {
    struct Case {
        const char* name;
        seconds later;  // after 3 failures at kStart
        bool locked;
        milliseconds wait;
    } cases[] = {
        {"at once", seconds(0), false, milliseconds(4000)},
        {"part of the wait gone", seconds(3), false, milliseconds(1000)},
        {"after the wait", seconds(5), false, milliseconds(0)},
        {"long after", seconds(3600), false, milliseconds(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoginThrottle throttle;
        for (int i = 0; i < 3; ++i) throttle.failed("10.0.0.9", "admin", kStart);
        const auto decision = throttle.before("10.0.0.9", "admin", kStart + c.later);
        EXPECT_EQ(decision.locked, c.locked);
        EXPECT_EQ(waitMs(decision), c.wait);
    }
    LoginThrottle throttle;
    for (int i = 0; i < 3; ++i) throttle.failed("10.0.0.9", "admin", kStart);
    throttle.failed("10.0.0.9", "admin", kStart + seconds(3600));
    EXPECT_EQ(waitMs(throttle.before("10.0.0.9", "admin", kStart + seconds(3600))),
              milliseconds(1000))
        << "a failure after the forgetting time counts as the first";
}

TEST(LoginThrottle, TheLockoutEndsAndASuccessForgivesOnlyTheUser) {
    LoginThrottle throttle;
    // Reads the throttle's own limits so the test holds whatever the lockout count and length are;
    // the lock ends exactly lockout after the failures.
    const auto limits = throttle.limits();
    for (int i = 0; i < limits.lockoutFailures; ++i) throttle.failed("10.0.0.9", "admin", kStart);
    EXPECT_TRUE(throttle.before("10.0.0.9", "admin", kStart + limits.lockout - seconds(1)).locked);
    EXPECT_FALSE(throttle.before("10.0.0.9", "admin", kStart + limits.lockout).locked);

    LoginThrottle forgiving;
    for (int i = 0; i < 3; ++i) forgiving.failed("10.0.0.9", "admin", kStart);
    forgiving.succeeded("admin");
    EXPECT_EQ(waitMs(forgiving.before("10.0.0.5", "admin", kStart)), milliseconds(0));
    EXPECT_EQ(waitMs(forgiving.before("10.0.0.9", "other", kStart)), milliseconds(4000))
        << "the address keeps its failures";
}

TEST(LoginThrottle, RemembersABoundedNumberOfNamesAndKeepsTheRecentOnes) {
    LoginThrottle::Limits limits;
    limits.maxTracked = 8;
    LoginThrottle throttle(limits);
    throttle.failed("10.0.0.9", "admin", kStart + seconds(10));
    for (int i = 0; i < 100; ++i) {
        throttle.failed("10.0.0.9", "name" + std::to_string(i), kStart);
    }
    EXPECT_EQ(waitMs(throttle.before("10.0.0.5", "admin", kStart + seconds(10))),
              milliseconds(1000))
        << "the most recent failure outlives a flood of made-up names";
}

}  // namespace
