#include "printerapp/server/ConnectionLimits.h"

#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "printerapp/server/ConnectionTable.h"

namespace {

struct Guard {
    std::mutex mutex;
    std::unique_ptr<ConnectionTable> table;  // none until the server installs it
    pappl_system_t* system = nullptr;
    int stallSeconds = 0;
};
Guard gGuard;

// The libcups function a wrapper below stands in for.
template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

const char* kServiceUnavailable =
    "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n"
    "Retry-After: 30\r\n\r\n";

// Every second: connections whose request header is overdue are shut down;
// the thread reading it sees the end of the stream and PAPPL closes it.
bool cutOverdueHeaders(pappl_system_t* system, void*) {
    std::lock_guard<std::mutex> lock(gGuard.mutex);
    if (!gGuard.table) return true;
    for (const auto& late : gGuard.table->overdue(ConnectionTable::Clock::now())) {
        papplLog(system, PAPPL_LOGLEVEL_WARN,
                 "Closing the connection from '%s': no complete request header in %d seconds.",
                 late.address.c_str(),
                 static_cast<int>(gGuard.table->limits().headerDeadline.count()));
        ::shutdown(late.fd, SHUT_RDWR);
    }
    return true;
}

bool readNumber(int numOptions, cups_option_t* options, const char* name, int low, int high,
                int& value, std::string& error) {
    const char* text = cupsGetOption(name, numOptions, options);
    if (!text) return true;
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(text, &end, 10);
    if (errno || end == text || *end || number < low || number > high) {
        error = std::string("'") + name + "' takes a whole number from " + std::to_string(low) +
                " to " + std::to_string(high);
        return false;
    }
    value = static_cast<int>(number);
    return true;
}

}  // namespace

bool ConnectionLimits::configure(int numOptions, cups_option_t* options, std::string& error) {
    return readNumber(numOptions, options, "request-header-seconds", 1, kMaxSeconds, headerSeconds_,
                      error) &&
           readNumber(numOptions, options, "stalled-read-seconds", 1, kMaxSeconds, stallSeconds_,
                      error) &&
           readNumber(numOptions, options, "max-connections-per-address", 1, kMaxConnections,
                      perAddress_, error) &&
           readNumber(numOptions, options, "max-connections", 1, kMaxConnections, total_, error);
}

void ConnectionLimits::install(pappl_system_t* system) const {
    ConnectionTable::Limits limits;
    limits.perAddress = perAddress_;
    limits.total = total_;
    limits.headerDeadline = std::chrono::seconds(headerSeconds_);
    {
        std::lock_guard<std::mutex> lock(gGuard.mutex);
        gGuard.table = std::make_unique<ConnectionTable>(limits);
        gGuard.system = system;
        gGuard.stallSeconds = stallSeconds_;
    }
    // PAPPL stops accepting at its own limit and leaves newcomers waiting
    // unanswered; above ours, so that they are answered 503 instead. The
    // control socket's connections are not counted by ours.
    papplSystemSetMaxClients(system, total_ * 2 + perAddress_);
    papplSystemAddTimerCallback(system, 0, 1, cutOverdueHeaders, nullptr);
}

std::string ConnectionLimits::addressKey(const http_addr_t& address) {
    char text[64] = "";
    if (address.addr.sa_family == AF_INET) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&address.ipv4.sin_addr);
        std::snprintf(text, sizeof(text), "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
        return text;
    }
    if (address.addr.sa_family == AF_INET6) {
        const unsigned char* bytes = address.ipv6.sin6_addr.s6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&address.ipv6.sin6_addr)) {
            std::snprintf(text, sizeof(text), "%u.%u.%u.%u", bytes[12], bytes[13], bytes[14],
                          bytes[15]);
            return text;
        }
        std::snprintf(text, sizeof(text), "%02x%02x:%02x%02x:%02x%02x:%02x%02x::/64", bytes[0],
                      bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7]);
        return text;
    }
    return "";
}

// The libcups calls PAPPL 1.3.1 makes for its clients, wrapped: the
// executable's definitions come first in the dynamic linker's search, and
// each passes on to libcups' own. Connections the app did not accept (PAPPL
// or libcups as a client) are passed through untouched.
extern "C" {

http_t* httpAcceptConnection(int fd, int blocking) {
    static const auto accept = next<http_t* (*)(int, int)>("httpAcceptConnection");
    http_t* http = accept(fd, blocking);
    if (!http) return nullptr;
    std::lock_guard<std::mutex> lock(gGuard.mutex);
    if (!gGuard.table) return http;
    const http_addr_t* peer = httpGetAddress(http);
    const std::string key = peer ? ConnectionLimits::addressKey(*peer) : std::string("?");
    int makesWay = -1;
    const auto admission =
        gGuard.table->admit(http, httpGetFd(http), key, ConnectionTable::Clock::now(), makesWay);
    if (makesWay >= 0) {
        papplLog(gGuard.system, PAPPL_LOGLEVEL_WARN,
                 "The server is full: closing a connection whose request header is slow.");
        ::shutdown(makesWay, SHUT_RDWR);
    }
    if (admission != ConnectionTable::Admission::Admitted) {
        papplLog(gGuard.system, PAPPL_LOGLEVEL_WARN, "Refusing a connection from '%s': %s (503).",
                 key.c_str(),
                 admission == ConnectionTable::Admission::AddressFull
                     ? "too many connections from that address"
                     : "too many connections");
        ::send(httpGetFd(http), kServiceUnavailable, std::strlen(kServiceUnavailable),
               MSG_NOSIGNAL | MSG_DONTWAIT);
        static const auto closeNext = next<void (*)(http_t*)>("httpClose");
        closeNext(http);
        errno = EAGAIN;
        return nullptr;
    }
    // libcups then gives up a read or write that waits longer than this.
    httpSetTimeout(http, gGuard.stallSeconds, nullptr, nullptr);
    return http;
}

http_state_t httpReadRequest(http_t* http, char* uri, size_t length) {
    static const auto read = next<http_state_t (*)(http_t*, char*, size_t)>("httpReadRequest");
    {
        std::lock_guard<std::mutex> lock(gGuard.mutex);
        if (gGuard.table) gGuard.table->requestStarted(http, ConnectionTable::Clock::now());
    }
    return read(http, uri, length);
}

http_status_t httpUpdate(http_t* http) {
    static const auto update = next<http_status_t (*)(http_t*)>("httpUpdate");
    const http_status_t status = update(http);
    if (status != HTTP_STATUS_CONTINUE) {
        std::lock_guard<std::mutex> lock(gGuard.mutex);
        if (gGuard.table) gGuard.table->headerRead(http);
    }
    return status;
}

void httpClose(http_t* http) {
    static const auto closeNext = next<void (*)(http_t*)>("httpClose");
    {
        // Before the descriptor is closed and can be reused, so that the
        // timer never shuts down another connection.
        std::lock_guard<std::mutex> lock(gGuard.mutex);
        if (gGuard.table) gGuard.table->forget(http);
    }
    closeNext(http);
}

}  // extern "C"
