/*
 * Keeps one entry per connection, keyed by an opaque id. admit() adds an entry with its first
 * header deadline, requestStarted() and headerRead() open and close the deadline of each later
 * header, overdue() hands each late one out once, and forget() drops the entry. Connections with
 * an empty address (the local socket) are counted but never refused or reported.
 */
#include "printerapp/server/ConnectionTable.h"

#include <algorithm>

ConnectionTable::Admission ConnectionTable::admit(const void* id, int fd,
                                                  const std::string& address, Clock::time_point now,
                                                  int& makesWay) {
    makesWay = -1;
    if (!address.empty()) {
        // The per-address count includes connections already made to give way, until they are
        // forgotten.
        if (static_cast<int>(countFrom(address)) >= limits_.perAddress) {
            return Admission::AddressFull;
        }
        // Connections already cut are on their way out and hold no place.
        const auto remote =
            std::count_if(connections_.begin(), connections_.end(), [](const auto& entry) {
                return !entry.second.address.empty() && !entry.second.reported;
            });
        // Example: with total 100 and 100 remote connections not yet cut, a newcomer is refused
        // unless some connection's header has been pending for 2 s or more; of several such, the
        // one whose header started first is cut.
        if (remote >= limits_.total) {
            Connection* slowest = nullptr;
            for (auto& entry : connections_) {
                Connection& connection = entry.second;
                if (connection.address.empty() || !connection.headerPending ||
                    connection.reported || now - connection.headerStart < limits_.makeWayAfter) {
                    continue;
                }
                if (!slowest || connection.headerStart < slowest->headerStart) {
                    slowest = &connection;
                }
            }
            if (!slowest) return Admission::ServerFull;
            // Marked reported so it no longer counts toward the total and overdue() does not hand
            // it out again.
            slowest->reported = true;
            makesWay = slowest->fd;
        }
    }
    // A reused id starts afresh, with its header pending.
    Connection& connection = connections_[id];
    connection = Connection{};
    connection.fd = fd;
    connection.address = address;
    connection.headerStart = now;
    connection.headerDue = now + limits_.headerDeadline;
    return Admission::Admitted;
}

void ConnectionTable::requestStarted(const void* id, Clock::time_point now) {
    const auto found = connections_.find(id);
    if (found == connections_.end()) return;
    found->second.headerPending = true;
    // Cleared so that a late header in this new request is reported again.
    found->second.reported = false;
    found->second.headerStart = now;
    found->second.headerDue = now + limits_.headerDeadline;
}

void ConnectionTable::headerRead(const void* id) {
    const auto found = connections_.find(id);
    if (found != connections_.end()) found->second.headerPending = false;
}

void ConnectionTable::forget(const void* id) {
    connections_.erase(id);
}

std::vector<ConnectionTable::Overdue> ConnectionTable::overdue(Clock::time_point now) {
    std::vector<Overdue> late;
    for (auto& entry : connections_) {
        Connection& connection = entry.second;
        if (connection.headerPending && !connection.reported && now >= connection.headerDue &&
            !connection.address.empty()) {
            connection.reported = true;
            late.push_back({connection.fd, connection.address});
        }
    }
    return late;
}

std::size_t ConnectionTable::countFrom(const std::string& address) const {
    return static_cast<std::size_t>(
        std::count_if(connections_.begin(), connections_.end(),
                      [&](const auto& entry) { return entry.second.address == address; }));
}
