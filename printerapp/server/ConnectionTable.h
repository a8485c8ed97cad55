#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

// The server's open client connections and what each is waiting for: who
// may come in (a cap per address and one in all) and who has kept a request
// header coming for too long. Time is given by the caller, so the rules can
// be tried without a server or a clock.
class ConnectionTable {
  public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        int perAddress = 0;
        int total = 0;
        std::chrono::seconds headerDeadline{0};
        // When the server is full, a connection whose request header has
        // been coming for this long makes way for a newcomer: an honest
        // client sends its header at once.
        std::chrono::seconds makeWayAfter{2};
    };

    enum class Admission { Admitted, AddressFull, ServerFull };

    explicit ConnectionTable(Limits limits) : limits_(limits) {}

    // A connection `id` on descriptor `fd` from `address` (empty: the local
    // control socket, never refused). Its first request header is due from
    // now. On a full server the longest-waiting slow header is let go for
    // it: its descriptor is put in `makesWay` (else -1) and it is reported
    // no more.
    Admission admit(const void* id, int fd, const std::string& address, Clock::time_point now,
                    int& makesWay);
    // A request begins: its whole header is due within the deadline from now.
    void requestStarted(const void* id, Clock::time_point now);
    // The request's header has been read; the body and the answer have no deadline here.
    void headerRead(const void* id);
    void forget(const void* id);

    // Connections whose header is overdue at `now`; each is reported once.
    struct Overdue {
        int fd;
        std::string address;
    };
    std::vector<Overdue> overdue(Clock::time_point now);

    std::size_t size() const { return connections_.size(); }
    std::size_t countFrom(const std::string& address) const;
    const Limits& limits() const { return limits_; }

  private:
    struct Connection {
        int fd = -1;
        std::string address;
        bool headerPending = true;
        bool reported = false;
        Clock::time_point headerStart;
        Clock::time_point headerDue;
    };

    Limits limits_;
    std::map<const void*, Connection> connections_;
};
