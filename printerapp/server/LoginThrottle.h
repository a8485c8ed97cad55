#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

// How long a password check waits after failed ones, and which addresses
// are shut out for a while. Failures slow further checks down by address and
// by user name, the wait doubling with each one; an address that keeps
// failing is locked out for a while. A user name is never locked out, only
// slowed, so nobody can lock the administrator out by guessing from
// elsewhere. Time is given by the caller, so the rules can be tried without
// a clock.
class LoginThrottle {
  public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        // The wait after the first failure, doubled with every further one.
        std::chrono::milliseconds firstDelay{1000};
        // An address is slowed to one guess in 30 s before its lockout ...
        std::chrono::milliseconds maxAddressDelay{30000};
        // ... a user name to one in 8 s, which its owner can still live with.
        std::chrono::milliseconds maxUserDelay{8000};
        // Failures from one address that lock it out: several honest typing
        // mistakes fit below it.
        int lockoutFailures = 10;
        std::chrono::seconds lockout{900};
        // Failures are forgotten once none came for this long.
        std::chrono::seconds forgetAfter{900};
        // Addresses and names remembered at most; the stalest go first.
        std::size_t maxTracked = 4096;
    };

    struct Decision {
        bool locked = false;      // the address may not try now at all
        Clock::duration wait{0};  // else the check starts after this wait
    };

    LoginThrottle() = default;
    explicit LoginThrottle(Limits limits) : limits_(limits) {}

    Decision before(const std::string& address, const std::string& user, Clock::time_point now);
    void failed(const std::string& address, const std::string& user, Clock::time_point now);
    // The user's own failures are forgiven; the address's are not, or one
    // known password would reset the count of a guessing host.
    void succeeded(const std::string& user);

    const Limits& limits() const { return limits_; }

  private:
    struct Record {
        int failures = 0;
        Clock::time_point lastFailure;
        Clock::time_point lockedUntil;
    };
    using Table = std::map<std::string, Record>;

    Clock::duration delayAfter(const Record& record, std::chrono::milliseconds most) const;
    Record* find(Table& table, const std::string& key, Clock::time_point now);
    Record& note(Table& table, const std::string& key, Clock::time_point now);

    Limits limits_;
    Table addresses_;
    Table users_;
};
