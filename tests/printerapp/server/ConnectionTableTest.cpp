// Which connections the server takes and which it cuts: a cap per address
// and one in all (the local control socket is never refused), and the
// request header deadline, restarted with every request.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "printerapp/server/ConnectionLimits.h"
#include "printerapp/server/ConnectionTable.h"

namespace {

using Clock = ConnectionTable::Clock;
using std::chrono::seconds;

// Tests ConnectionTable's admission and deadline rules, and ConnectionLimits::addressKey, which
// turns a peer address into the key the caps count by. admit answers Admitted, AddressFull or
// ServerFull, and may set its out-parameter to the descriptor of a slow-header connection to close
// for the newcomer. forget frees a place, and headerRead and requestStarted stop and restart the
// header clock that overdue checks. Each case builds its own table from limits(), and all times
// are offsets from this fixed instant an hour past the clock's epoch, so no result depends on the
// real clock.
const Clock::time_point kStart = Clock::time_point() + std::chrono::hours(1);

// Small caps so the tables reach them within a few connections: 3 per address, 5 in all, 20 s for
// a header.
ConnectionTable::Limits limits() {
    ConnectionTable::Limits result;
    result.perAddress = 3;
    result.total = 5;
    result.headerDeadline = seconds(20);
    return result;
}

// Connection ids are only compared; any distinct addresses do.
const void* id(int n) {
    // Distinct for n from 0 to 63; the tests use at most 6.
    static char ids[64];
    return &ids[n];
}

// Admits at kStart by default and drops the descriptor the table may offer to close.
ConnectionTable::Admission admit(ConnectionTable& table, int n, const std::string& address,
                                 Clock::time_point now = kStart) {
    int makesWay = -1;
    return table.admit(id(n), n, address, now, makesWay);
}

// Each row fills a fresh table with the open list, all of which must be admitted, then checks the
// answer for next. An empty address is the local control socket's key: it is admitted on a full
// server and does not count toward the total, which is why six of them still leave room.
TEST(ConnectionTable, CapsConnectionsPerAddressAndInAll) {
    using A = ConnectionTable::Admission;
    struct Case {
        const char* name;
        std::vector<std::string> open;  // already admitted
        std::string next;
        A expected;
    } cases[] = {
        {"a first one", {}, "10.0.0.1", A::Admitted},
        {"below the address cap", {"10.0.0.1", "10.0.0.1"}, "10.0.0.1", A::Admitted},
        {"at the address cap", {"10.0.0.1", "10.0.0.1", "10.0.0.1"}, "10.0.0.1", A::AddressFull},
        {"another address beside a full one",
         {"10.0.0.1", "10.0.0.1", "10.0.0.1"},
         "10.0.0.2",
         A::Admitted},
        {"the server full",
         {"10.0.0.1", "10.0.0.1", "10.0.0.2", "10.0.0.2", "10.0.0.3"},
         "10.0.0.4",
         A::ServerFull},
        {"the control socket on a full server",
         {"10.0.0.1", "10.0.0.1", "10.0.0.2", "10.0.0.2", "10.0.0.3"},
         "",
         A::Admitted},
        {"local connections are not counted", {"", "", "", "", "", ""}, "10.0.0.1", A::Admitted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionTable table(limits());
        int n = 0;
        for (const std::string& address : c.open) {
            ASSERT_EQ(admit(table, n, address), A::Admitted);
            ++n;
        }
        EXPECT_EQ(admit(table, n, c.next), c.expected);
    }
}

TEST(ConnectionTable, AClosedConnectionFreesItsPlace) {
    ConnectionTable table(limits());
    for (int n = 0; n < 3; ++n) admit(table, n, "10.0.0.1");
    EXPECT_EQ(admit(table, 3, "10.0.0.1"), ConnectionTable::Admission::AddressFull);
    // Forgetting one of the three frees its place at once, and countFrom then sees the new one in
    // its stead.
    table.forget(id(1));
    EXPECT_EQ(admit(table, 3, "10.0.0.1"), ConnectionTable::Admission::Admitted);
    EXPECT_EQ(table.countFrom("10.0.0.1"), 3u);
}

// On a full server, the connection whose header has been coming longest
// (2 s at least) is let go for a newcomer; one that sent its header is kept.
TEST(ConnectionTable, ASlowHeaderMakesWayOnAFullServer) {
    struct Case {
        const char* name;
        int later;      // s after the five were admitted, when the sixth comes
        bool fourRead;  // connections 0 to 3 have sent their headers
        int makesWay;   // descriptor let go, -1: none
        ConnectionTable::Admission expected;
    } cases[] = {
        {"all five just came", 1, false, -1, ConnectionTable::Admission::ServerFull},
        {"the oldest slow header goes", 3, false, 0, ConnectionTable::Admission::Admitted},
        {"only the one still sending its header goes", 3, true, 4,
         ConnectionTable::Admission::Admitted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionTable table(limits());
        for (int n = 0; n < 5; ++n) {
            // Connection 4 comes 1 s after the others. At 1 s none has waited 2 s, so nothing
            // goes. At 3 s connections 0 to 3 have waited 3 s and the oldest, fd 0, goes. With
            // their headers read, only connection 4, at 2 s, is left to go.
            admit(table, n, "10.0.0." + std::to_string(n), kStart + seconds(n == 4 ? 1 : 0));
            if (c.fourRead && n < 4) table.headerRead(id(n));
        }
        int makesWay = -1;
        EXPECT_EQ(table.admit(id(5), 5, "10.0.0.9", kStart + seconds(c.later), makesWay),
                  c.expected);
        EXPECT_EQ(makesWay, c.makesWay);
    }
}

// The deadline runs 20 s from the accept or from the last requestStarted: at 19 s nothing is due,
// at 20 s it is overdue, and a read header stops the clock however long the body takes.
TEST(ConnectionTable, CutsHeadersThatTakeLongerThanTheDeadline) {
    struct Case {
        const char* name;
        int readAfter;    // s after the accept when the header was read, -1: never
        int nextRequest;  // s after the accept when the next request began, -1: none
        int now;          // s after the accept
        bool overdue;
    } cases[] = {
        {"the first header still coming", -1, -1, 19, false},
        {"the first header overdue", -1, -1, 20, true},
        {"a header read in time, then a long body", 1, -1, 300, false},
        {"a kept-alive connection's next header in time", 1, 100, 119, false},
        {"a kept-alive connection's next header overdue", 1, 100, 120, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionTable table(limits());
        int makesWay = -1;
        table.admit(id(0), 7, "10.0.0.1", kStart, makesWay);
        // Only whether the header was read matters here; headerRead takes no time argument.
        if (c.readAfter >= 0) table.headerRead(id(0));
        if (c.nextRequest >= 0) table.requestStarted(id(0), kStart + seconds(c.nextRequest));
        const auto late = table.overdue(kStart + seconds(c.now));
        ASSERT_EQ(late.size(), c.overdue ? 1u : 0u);
        if (c.overdue) {
            EXPECT_EQ(late[0].fd, 7);
            EXPECT_EQ(late[0].address, "10.0.0.1");
            EXPECT_TRUE(table.overdue(kStart + seconds(c.now + 1)).empty()) << "reported once";
        }
    }
}

// IPv4 and IPv4-mapped IPv6 give the same dotted key. IPv6 gives its first 64 bits as full
// four-digit groups with /64, so two hosts on one IPv6 network share a cap. A local socket gives
// the empty key.
TEST(ConnectionLimits, CountsIpv4ByAddressAndIpv6ByItsNetwork) {
    struct Case {
        const char* name;
        int family;
        const char* text;
        std::string key;
    } cases[] = {
        {"IPv4", AF_INET, "192.168.1.20", "192.168.1.20"},
        {"IPv4 in IPv6", AF_INET6, "::ffff:192.168.1.20", "192.168.1.20"},
        {"IPv6", AF_INET6, "2001:db8:1:2:aaaa::1", "2001:0db8:0001:0002::/64"},
        {"IPv6 in the same network", AF_INET6, "2001:db8:1:2:bbbb::9", "2001:0db8:0001:0002::/64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        http_addr_t address;
        // Zeroed so every field not set below reads as 0.
        std::memset(&address, 0, sizeof(address));
        address.addr.sa_family = static_cast<sa_family_t>(c.family);
        if (c.family == AF_INET) {
            ASSERT_EQ(inet_pton(AF_INET, c.text, &address.ipv4.sin_addr), 1);
        } else {
            ASSERT_EQ(inet_pton(AF_INET6, c.text, &address.ipv6.sin6_addr), 1);
        }
        EXPECT_EQ(ConnectionLimits::addressKey(address), c.key);
    }
    http_addr_t local;
    std::memset(&local, 0, sizeof(local));
    local.addr.sa_family = AF_LOCAL;
    EXPECT_EQ(ConnectionLimits::addressKey(local), "");
}

}  // namespace
