#pragma once

#include <pappl/pappl.h>

#include <string>
#include <utility>

#include "printerapp/server/JobAccess.h"

// Who may do what, checked by the application instead of PAPPL 1.3.1's own
// check of "auth-service", which asks a password for printing too and never
// finds an administrator whose admin group is not their primary group (it
// takes getgrouplist()'s group count for a failure).
//
// PAPPL asks for a group: the admin group for configuration pages and IPP
// administration, the printer's print group for printing and jobs.
//   - reading status (printer and job attributes, job lists) is open to
//     everyone, with or without a group;
//   - changing a job follows JobAccess (its owner's or an administrator's
//     credentials, or the same address and name for a job submitted
//     without credentials);
//   - no group (printing without a print group): open to everyone; the
//     client is known by its credentials when it gives them, else by its
//     requesting-user-name, as CUPS knows it;
//   - a group: HTTP Basic with a name and password the PAM service accepts
//     (pam_authenticate, pam_acct_mgmt), and membership of the group,
//     primary or supplementary. 401 without or with wrong credentials, 403
//     for a user outside the group.
// Credentials, when given, are always checked: wrong ones get 401.
// PAPPL itself lets the control socket through and asks for TLS beyond
// loopback before the check is made.
class PamAuthorizer {
  public:
    // Longest user name and password taken from an Authorization header.
    static constexpr std::size_t kMaxCredentialsLength = 1024;

    // The check for the PAM service `service`, to install on the server
    // (pappl_auth_cb_t `authorize` with this as its data).
    static PamAuthorizer& forService(const std::string& service);

    // pappl_auth_cb_t; `data` is the PamAuthorizer.
    static http_status_t authorize(pappl_client_t* client, const char* group, gid_t groupId,
                                   void* data);

    // JobAccess::Identify with the installed service: who sends the request.
    static http_status_t identify(pappl_client_t* client, JobAccess::Caller& caller);

    // True when `user` authenticates with `password` through the service.
    bool authenticates(const std::string& user, const std::string& password,
                       const std::string& remoteHost) const;
    // True when `user` belongs to `groupId`, as primary or supplementary group.
    static bool isMember(const std::string& user, gid_t groupId);

  private:
    explicit PamAuthorizer(std::string service) : service_(std::move(service)) {}
    std::string service_;
};
