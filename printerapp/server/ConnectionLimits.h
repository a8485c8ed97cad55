#pragma once

#include <pappl/pappl.h>

#include <string>

// Bounds on what one client may hold. PAPPL 1.3.1 gives every connection a
// thread, reads a request header for as long as it keeps coming (one byte a
// second holds it for ever), waits for ever for a body that stops short, and
// takes half the descriptor limit (10,000 here) as its client limit. PAPPL
// offers no hook before a request header is read, so the app wraps the three
// libcups calls PAPPL makes for that: accepting a connection (the caps, and
// libcups' own read and write timeout for stalls), reading a request line and
// its header fields (the header deadline, enforced by a one-second timer that
// shuts such connections down), and closing one. Upstream PAPPL has no header
// deadline up to 1.4.9.
class ConnectionLimits {
  public:
    // A request header is a few hundred bytes that a client sends at once;
    // 20 s leaves room for a slow TLS handshake on a weak link and frees a
    // held thread soon.
    static constexpr int kDefaultHeaderSeconds = 20;
    // Longest pause in the middle of a body or an answer: clients that
    // stream a document they are still rendering pause for seconds, not
    // minutes.
    static constexpr int kDefaultStallSeconds = 60;
    // One host: a browser opens about 6 connections, a CUPS queue 2 per job
    // plus its status polls, a NAT gateway several hosts' worth.
    static constexpr int kDefaultPerAddress = 16;
    // A small print server: a few dozen hosts with a connection or two each.
    // PAPPL's own limit is set higher as a backstop; ours answers 503, after
    // letting go a connection whose header has been coming for 2 s if any.
    static constexpr int kDefaultTotal = 100;
    static constexpr int kMaxSeconds = 3600;
    static constexpr int kMaxConnections = 4096;

    // Reads -o request-header-seconds, stalled-read-seconds,
    // max-connections-per-address and max-connections; false with what is
    // wrong in `error`.
    bool configure(int numOptions, cups_option_t* options, std::string& error);

    // On the created server: the limits take effect for every connection it accepts.
    void install(pappl_system_t* system) const;

    // The key a connection is counted under: an IPv4 address, the /64
    // network of an IPv6 one (one host usually holds the whole /64), or
    // empty for the local domain socket.
    static std::string addressKey(const http_addr_t& address);

  private:
    int headerSeconds_ = kDefaultHeaderSeconds;
    int stallSeconds_ = kDefaultStallSeconds;
    int perAddress_ = kDefaultPerAddress;
    int total_ = kDefaultTotal;
};
