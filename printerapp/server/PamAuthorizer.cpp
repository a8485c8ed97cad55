/*
 * Decides per request what an HTTP client may do, from HTTP Basic credentials checked through PAM
 * and from group membership. forService creates the one instance and records it in gInstalled; the
 * static callbacks reach it through that pointer, not through their data argument. identify reads
 * the Authorization header, runs authenticates under LoginGuard, and fills the caller's name,
 * authentication and admin flags; authorize then decides by IPP operation, job owner and the group
 * PAPPL asks for, and sets the user name PAPPL goes on with.
 */
#include "printerapp/server/PamAuthorizer.h"

#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "printerapp/server/LoginGuard.h"

namespace {

// Point at the caller's strings, so they are valid only during authenticates.
struct Credentials {
    const std::string* user;
    const std::string* password;
};

// The PAM conversation: the password for hidden prompts, the name for
// visible ones. PAM frees the answers itself, so they come from malloc.
int converse(int count, const pam_message** messages, pam_response** responses, void* data) {
    if (count <= 0) return PAM_CONV_ERR;
    const Credentials& credentials = *static_cast<Credentials*>(data);
    // calloc zeroes every answer, so informational or error messages get no response.
    auto* answers = static_cast<pam_response*>(std::calloc(count, sizeof(pam_response)));
    if (!answers) return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        if (messages[i]->msg_style == PAM_PROMPT_ECHO_OFF) {
            answers[i].resp = strdup(credentials.password->c_str());
        } else if (messages[i]->msg_style == PAM_PROMPT_ECHO_ON) {
            answers[i].resp = strdup(credentials.user->c_str());
        }
    }
    *responses = answers;
    return PAM_SUCCESS;
}

// "Basic base64(user:password)" from the request; false when there is none
// or it cannot be read.
bool basicCredentials(pappl_client_t* client, std::string& user, std::string& password) {
    const char* header = httpGetField(papplClientGetHTTP(client), HTTP_FIELD_AUTHORIZATION);
    // Only the "Basic " scheme, compared case-sensitively.
    if (!header || std::strncmp(header, "Basic ", 6) != 0) return false;
    const std::string encoded = header + 6;
    // Rejected before decoding: 1024 * 4 / 3 + 4 = 1369 encoded characters at most.
    if (encoded.size() > PamAuthorizer::kMaxCredentialsLength * 4 / 3 + 4) return false;
    std::vector<char> decoded(PamAuthorizer::kMaxCredentialsLength + 1, '\0');
    // In: room for 1024 bytes, leaving the terminator; out: the bytes decoded.
    int length = static_cast<int>(decoded.size()) - 1;
    httpDecode64_2(decoded.data(), &length, encoded.c_str());
    const std::string text(decoded.data(), static_cast<size_t>(std::max(length, 0)));
    const size_t colon = text.find(':');
    // Split at the first colon, so a password may contain colons; an empty user name is refused,
    // an empty password is left to PAM.
    if (colon == std::string::npos || colon == 0) return false;
    user = text.substr(0, colon);
    password = text.substr(colon + 1);
    return true;
}

// The admin group's id, -1 when none is set or it does not exist.
gid_t adminGroupId(pappl_client_t* client) {
    char name[256] = "";
    if (!papplSystemGetAdminGroup(papplClientGetSystem(client), name, sizeof(name)) || !*name) {
        return static_cast<gid_t>(-1);
    }
    group entry{};
    group* found = nullptr;
    // A group entry larger than this buffer makes getgrnam_r fail, and the group then counts as
    // absent.
    std::vector<char> buffer(16384);
    if (getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        return static_cast<gid_t>(-1);
    }
    return found->gr_gid;
}

const PamAuthorizer* gInstalled = nullptr;

}  // namespace

PamAuthorizer& PamAuthorizer::forService(const std::string& service) {
    // Constructed once, with the first service; later calls reuse the object but replace its
    // service.
    static PamAuthorizer authorizer(service);  // lives as long as the server
    authorizer.service_ = service;
    gInstalled = &authorizer;
    return authorizer;
}

http_status_t PamAuthorizer::identify(pappl_client_t* client, JobAccess::Caller& caller) {
    // Filled first, so a request without credentials keeps its name-based identity.
    JobAccess::identifyByName(client, caller);
    std::string user, password;
    // No credentials is not a failure here: the caller stays unauthenticated and authorize
    // decides.
    if (!gInstalled || !basicCredentials(client, user, password)) return HTTP_STATUS_CONTINUE;
    const PamAuthorizer& self = *gInstalled;
    switch (LoginGuard::check(client, user,
                              [&] { return self.authenticates(user, password, caller.address); })) {
        case LoginGuard::Outcome::Accepted:
            break;
        case LoginGuard::Outcome::Refused:
            return HTTP_STATUS_UNAUTHORIZED;
        case LoginGuard::Outcome::Locked:
        case LoginGuard::Outcome::Busy:
            return HTTP_STATUS_SERVICE_UNAVAILABLE;
    }
    caller.user = user;
    caller.authenticated = true;
    const gid_t admins = adminGroupId(client);
    // An admin only when the admin group resolves and the user is in it.
    caller.admin = admins != static_cast<gid_t>(-1) && isMember(user, admins);
    return HTTP_STATUS_CONTINUE;
}

http_status_t PamAuthorizer::authorize(pappl_client_t* client, const char* group, gid_t groupId,
                                       void*) {
    JobAccess::Caller caller;
    // Runs before any operation is looked at, so wrong credentials get 401 even for open status
    // requests.
    const http_status_t identified = identify(client, caller);
    if (identified != HTTP_STATUS_CONTINUE) return identified;
    const ipp_op_t operation = papplClientGetOperation(client);
    pappl_job_t* job = papplClientGetJob(client);

    // Status is open: as the job's owner, so that PAPPL asks nothing more.
    if (JobAccess::readsStatus(operation)) {
        // Without a job, the caller's own name is used.
        papplClientSetUsername(client,
                               job ? JobAccess::ownerOf(job).user.c_str() : caller.user.c_str());
        return HTTP_STATUS_CONTINUE;
    }
    if (job && JobAccess::changesJob(operation)) {
        const JobAccess::Owner owner = JobAccess::ownerOf(job);
        if (!JobAccess::mayChange(caller, owner)) {
            papplLogClient(client, PAPPL_LOGLEVEL_WARN,
                           "'%s' from %s may not change job %d of '%s'.", caller.user.c_str(),
                           caller.address.c_str(), papplJobGetID(job), owner.user.c_str());
            // 403 for a known user, 401 so that an anonymous client may retry with credentials.
            return caller.authenticated ? HTTP_STATUS_FORBIDDEN : HTTP_STATUS_UNAUTHORIZED;
        }
        papplClientSetUsername(client, owner.user.c_str());
        return HTTP_STATUS_CONTINUE;
    }
    // PAPPL checks no owner for it: an administrator's.
    if (operation == IPP_OP_CANCEL_CURRENT_JOB && !caller.admin) {
        return caller.authenticated ? HTTP_STATUS_FORBIDDEN : HTTP_STATUS_UNAUTHORIZED;
    }
    // The group check applies only when PAPPL gives both a name and an id.
    if (group && *group && groupId != static_cast<gid_t>(-1)) {
        if (!caller.authenticated) return HTTP_STATUS_UNAUTHORIZED;
        if (!isMember(caller.user, groupId)) {
            papplLogClient(client, PAPPL_LOGLEVEL_WARN, "'%s' is not in group '%s'.",
                           caller.user.c_str(), group);
            return HTTP_STATUS_FORBIDDEN;
        }
    }
    // Printing without a print group is open: the client is who it says it
    // is, and its job remembers whether it said so with credentials.
    if (JobAccess::submitsJob(operation)) {
        JobAccess::markSubmission(papplClientGetRequest(client), caller);
    }
    papplClientSetUsername(client, caller.user.c_str());
    return HTTP_STATUS_CONTINUE;
}

bool PamAuthorizer::authenticates(const std::string& user, const std::string& password,
                                  const std::string& remoteHost) const {
    Credentials credentials{&user, &password};
    pam_conv conversation{converse, &credentials};
    pam_handle_t* handle = nullptr;
    int status = pam_start(service_.c_str(), user.c_str(), &conversation, &handle);
    // Each step runs only after the previous one succeeded; the last status is passed to pam_end.
    if (status == PAM_SUCCESS) status = pam_set_item(handle, PAM_RHOST, remoteHost.c_str());
    if (status == PAM_SUCCESS) {
        // PAM_DISALLOW_NULL_AUTHTOK refuses accounts with empty passwords; PAM_SILENT keeps
        // modules from sending messages.
        status = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    }
    // pam_acct_mgmt applies the account rules, such as expiry, after the password is accepted.
    if (status == PAM_SUCCESS) status = pam_acct_mgmt(handle, PAM_SILENT);
    if (handle) pam_end(handle, status);
    return status == PAM_SUCCESS;
}

bool PamAuthorizer::isMember(const std::string& user, gid_t groupId) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        return false;
    }
    // The primary group is checked directly from the passwd entry.
    if (found->pw_gid == groupId) return true;
    int count = 32;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // getgrouplist() returns -1 and the count needed when the list is too short.
    while (getgrouplist(user.c_str(), found->pw_gid, groups.data(), &count) < 0) {
        // Example: 40 groups; the first call fails and sets count to 40, the list grows to 40 and
        // the second call succeeds. A count that does not grow, or one above 65536, ends the check
        // as not a member.
        if (count <= static_cast<int>(groups.size()) || count > 65536) return false;
        groups.resize(static_cast<size_t>(count));
    }
    for (int i = 0; i < count; ++i) {
        if (groups[static_cast<size_t>(i)] == groupId) return true;
    }
    return false;
}
