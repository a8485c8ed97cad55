/*
 * Tracks failures in two maps, one by address and one by user name, each entry holding a count,
 * the last failure time and a lockout end. before returns a lock for a locked address; otherwise
 * it returns the wait until the later of the two delayed start times. failed counts the failure in
 * both maps, and succeeded drops only the user entry. find removes an entry once it has been idle
 * for forgetAfter and is not locked, and note evicts the stalest unlocked entry when a table is
 * full.
 */
#include "printerapp/server/LoginThrottle.h"

#include <algorithm>

LoginThrottle::Decision LoginThrottle::before(const std::string& address, const std::string& user,
                                              Clock::time_point now) {
    Decision decision;
    Clock::time_point start = now;
    if (Record* record = find(addresses_, address, now)) {
        if (now < record->lockedUntil) {
            decision.locked = true;
            return decision;
        }
        // For example, 3 failures from the address, the last at t, give 1 s doubled twice, so the
        // check may start at t+4 s.
        start = std::max(start, record->lastFailure + delayAfter(*record, limits_.maxAddressDelay));
    }
    if (Record* record = find(users_, user, now)) {
        start = std::max(start, record->lastFailure + delayAfter(*record, limits_.maxUserDelay));
    }
    // Zero when neither table has a record or the delayed start has already passed.
    decision.wait = start - now;
    return decision;
}

void LoginThrottle::failed(const std::string& address, const std::string& user,
                           Clock::time_point now) {
    Record& byAddress = note(addresses_, address, now);
    if (byAddress.failures >= limits_.lockoutFailures) {
        byAddress.lockedUntil = now + limits_.lockout;
        // Counted afresh once the lockout is over.
        byAddress.failures = 0;
    }
    note(users_, user, now);
}

void LoginThrottle::succeeded(const std::string& user) {
    users_.erase(user);
}

LoginThrottle::Clock::duration LoginThrottle::delayAfter(const Record& record,
                                                         std::chrono::milliseconds most) const {
    // With defaults, 1 failure gives 1 s and 4 give 8 s, the user cap. Doubling stops at the cap,
    // so a large count cannot overflow.
    if (record.failures <= 0) return Clock::duration::zero();
    std::chrono::milliseconds delay = limits_.firstDelay;
    for (int i = 1; i < record.failures && delay < most; ++i) delay *= 2;
    return std::min(delay, most);
}

LoginThrottle::Record* LoginThrottle::find(Table& table, const std::string& key,
                                           Clock::time_point now) {
    const auto found = table.find(key);
    if (found == table.end()) return nullptr;
    const Record& record = found->second;
    // A locked record is kept even when idle, so that its lockout holds.
    if (now >= record.lockedUntil && now - record.lastFailure >= limits_.forgetAfter) {
        table.erase(found);
        return nullptr;
    }
    return &found->second;
}

LoginThrottle::Record& LoginThrottle::note(Table& table, const std::string& key,
                                           Clock::time_point now) {
    Record* record = find(table, key, now);
    if (!record) {
        if (table.size() >= limits_.maxTracked) {
            // The entry whose last failure is oldest and which is not locked out.
            auto stalest = table.end();
            for (auto entry = table.begin(); entry != table.end(); ++entry) {
                if (now < entry->second.lockedUntil) continue;
                if (stalest == table.end() ||
                    entry->second.lastFailure < stalest->second.lastFailure) {
                    stalest = entry;
                }
            }
            // When every entry is locked, the first in key order is evicted instead.
            table.erase(stalest == table.end() ? table.begin() : stalest);
        }
        // A new record starts with no failures and a lockout end at the clock's epoch, so it is
        // not locked.
        record = &table[key];
    }
    ++record->failures;
    record->lastFailure = now;
    return *record;
}
