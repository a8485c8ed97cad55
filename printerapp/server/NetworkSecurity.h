#pragma once

#include <pappl/pappl.h>

#include <string>

// Who may reach the server and how. Loopback-only is the default; a server
// that listens beyond it must check passwords with PAM and know its admin
// group, or it does not start. TLS is on unless "no-tls" is given, with a
// self-signed certificate kept in the instance directory. PAPPL's own web
// password is never used: its check in PAPPL 1.3.1 accepts any password
// (fixed upstream in 1.4.8), so the page that sets it is never offered and a
// stored one is dropped.
class NetworkSecurity {
  public:
    // Reads the server options (-o name=value); false with what to set in `error`.
    bool configure(int numOptions, cups_option_t* options, std::string& error);

    bool listensBeyondLoopback() const { return beyondLoopback_; }
    bool tls() const { return tls_; }
    const std::string& authService() const { return authService_; }
    const std::string& adminGroup() const { return adminGroup_; }
    bool allowsFileDevices() const { return allowFileDevices_; }

    // PAPPL server options without those that would open a door or put
    // files elsewhere: the web password page and the web TLS pages.
    pappl_soptions_t restrict(pappl_soptions_t options) const;

    // On the created server: the TLS credentials in `credentialsPath`, kept
    // there when PAPPL changes its host name, and no web password.
    void secure(pappl_system_t* system, const std::string& credentialsPath) const;

  private:
    bool beyondLoopback_ = true;
    bool tls_ = true;
    bool allowFileDevices_ = false;
    std::string authService_;
    std::string adminGroup_;
};
