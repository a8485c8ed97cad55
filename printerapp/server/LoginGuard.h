#pragma once

#include <pappl/pappl.h>

#include <functional>
#include <string>

// Every password check of the server goes through here: it waits as
// LoginThrottle says, one check at a time per address and a few at a time
// in all (each PAM check may take a second of CPU or a fixed failure delay),
// and each outcome goes to the log with the client's address.
namespace LoginGuard {

// PAM checks running at once; the others wait their turn.
constexpr int kMaxConcurrentChecks = 4;
// Longest a check waits for its turn; it is then answered 503. Longer than
// the throttle's longest wait plus a PAM check, so that an honest second
// request sent at once is not refused.
constexpr int kTurnWaitSeconds = 40;

enum class Outcome { Accepted, Refused, Locked, Busy };

// Checks `user`'s password with `authenticate` for `client`.
Outcome check(pappl_client_t* client, const std::string& user,
              const std::function<bool()>& authenticate);

}  // namespace LoginGuard
