/*
 * Runs password checks in two stages around a LoginThrottle shared under one mutex: first one
 * check per client address, then at most kMaxConcurrentChecks running authenticate at once. check
 * holds its address turn for the whole check. It asks the throttle whether the address is locked
 * and how long to wait, sleeps that long, then takes a PAM turn, runs the callback and records the
 * result in the throttle. Turns are released by their destructors, so each return path frees them.
 */
#include "printerapp/server/LoginGuard.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "printerapp/server/ConnectionLimits.h"
#include "printerapp/server/LoginThrottle.h"

namespace LoginGuard {
namespace {

// running counts PAM checks in progress and addressesChecking holds addresses that have a check
// under way; changed is notified whenever either shrinks.
struct Turns {
    std::mutex mutex;
    std::condition_variable changed;
    LoginThrottle throttle;
    std::set<std::string> addressesChecking;
    int running = 0;
};
Turns gTurns;

// Holds a place while it lives; `held` tells whether one was had in time.
class Turn {
  public:
    Turn(const std::string& address, bool pam) : address_(address), pam_(pam) {
        std::unique_lock<std::mutex> lock(gTurns.mutex);
        // If the predicate still fails after kTurnWaitSeconds, wait_for returns false, held_ stays
        // false, and the destructor releases nothing.
        held_ = gTurns.changed.wait_for(lock, std::chrono::seconds(kTurnWaitSeconds), [&] {
            return pam_ ? gTurns.running < kMaxConcurrentChecks
                        : gTurns.addressesChecking.count(address_) == 0;
        });
        if (!held_) return;
        if (pam_) {
            ++gTurns.running;
        } else {
            gTurns.addressesChecking.insert(address_);
        }
    }
    ~Turn() {
        if (!held_) return;
        {
            std::lock_guard<std::mutex> lock(gTurns.mutex);
            if (pam_) {
                --gTurns.running;
            } else {
                gTurns.addressesChecking.erase(address_);
            }
        }
        // Every waiter is woken, because address waiters and PAM waiters share one condition
        // variable.
        gTurns.changed.notify_all();
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    bool held() const { return held_; }

  private:
    std::string address_;
    bool pam_;
    bool held_ = false;
};

}  // namespace

Outcome check(pappl_client_t* client, const std::string& user,
              const std::function<bool()>& authenticate) {
    const http_addr_t* peer = httpGetAddress(papplClientGetHTTP(client));
    // A client without a peer address gets an empty key, so all such clients share one turn and
    // one throttle record.
    const std::string address = peer ? ConnectionLimits::addressKey(*peer) : std::string();
    // The number: PAPPL's host name for a client may be "localhost" or a DNS name.
    char host[256] = "";
    if (peer) httpAddrString(peer, host, sizeof(host));
    // One check at a time per address, so that each sees the failures before it.
    Turn addressTurn(address, false);
    if (!addressTurn.held()) {
        papplLogClient(client, PAPPL_LOGLEVEL_WARN,
                       "Password check of '%s' from '%s' not started: too many waiting.",
                       user.c_str(), host);
        return Outcome::Busy;
    }
    LoginThrottle::Decision decision;
    {
        std::lock_guard<std::mutex> lock(gTurns.mutex);
        // The throttle is reached only under the shared mutex, because check runs on many client
        // threads at once.
        decision = gTurns.throttle.before(address, user, LoginThrottle::Clock::now());
    }
    if (decision.locked) {
        papplLogClient(client, PAPPL_LOGLEVEL_WARN,
                       "Password check of '%s' from '%s' refused: the address is locked out "
                       "after repeated failures.",
                       user.c_str(), host);
        return Outcome::Locked;
    }
    // The sleep holds only the address turn, so a slowed address does not occupy one of the PAM
    // slots.
    std::this_thread::sleep_for(decision.wait);
    Turn pamTurn(address, true);
    if (!pamTurn.held()) {
        papplLogClient(client, PAPPL_LOGLEVEL_WARN,
                       "Password check of '%s' from '%s' not started: too many running.",
                       user.c_str(), host);
        return Outcome::Busy;
    }
    // The callback runs outside the mutex, so a slow PAM check does not block other addresses.
    const bool accepted = authenticate();
    {
        std::lock_guard<std::mutex> lock(gTurns.mutex);
        if (accepted) {
            gTurns.throttle.succeeded(user);
        } else {
            gTurns.throttle.failed(address, user, LoginThrottle::Clock::now());
        }
    }
    papplLogClient(client, accepted ? PAPPL_LOGLEVEL_INFO : PAPPL_LOGLEVEL_WARN,
                   "Password of '%s' from '%s' %s.", user.c_str(), host,
                   accepted ? "accepted" : "refused");
    return accepted ? Outcome::Accepted : Outcome::Refused;
}

}  // namespace LoginGuard
