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

struct Credentials {
    const std::string* user;
    const std::string* password;
};

// The PAM conversation: the password for hidden prompts, the name for
// visible ones. PAM frees the answers itself, so they come from malloc.
int converse(int count, const pam_message** messages, pam_response** responses, void* data) {
    if (count <= 0) return PAM_CONV_ERR;
    const Credentials& credentials = *static_cast<Credentials*>(data);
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
    if (!header || std::strncmp(header, "Basic ", 6) != 0) return false;
    const std::string encoded = header + 6;
    if (encoded.size() > PamAuthorizer::kMaxCredentialsLength * 4 / 3 + 4) return false;
    std::vector<char> decoded(PamAuthorizer::kMaxCredentialsLength + 1, '\0');
    int length = static_cast<int>(decoded.size()) - 1;
    httpDecode64_2(decoded.data(), &length, encoded.c_str());
    const std::string text(decoded.data(), static_cast<size_t>(std::max(length, 0)));
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    user = text.substr(0, colon);
    password = text.substr(colon + 1);
    return true;
}

const char* requestingUserName(pappl_client_t* client) {
    ipp_t* request = papplClientGetRequest(client);
    ipp_attribute_t* name =
        request ? ippFindAttribute(request, "requesting-user-name", IPP_TAG_NAME) : nullptr;
    const char* value = name ? ippGetString(name, 0, nullptr) : nullptr;
    return value && *value ? value : nullptr;
}

}  // namespace

PamAuthorizer& PamAuthorizer::forService(const std::string& service) {
    static PamAuthorizer authorizer(service);  // lives as long as the server
    authorizer.service_ = service;
    return authorizer;
}

http_status_t PamAuthorizer::authorize(pappl_client_t* client, const char* group, gid_t groupId,
                                       void* data) {
    const PamAuthorizer& self = *static_cast<PamAuthorizer*>(data);
    if (!group || !*group || groupId == static_cast<gid_t>(-1)) {
        // Printing is open: the client is who it says it is, request by request.
        papplClientSetUsername(client, requestingUserName(client));
        return HTTP_STATUS_CONTINUE;
    }
    std::string user, password;
    if (!basicCredentials(client, user, password)) return HTTP_STATUS_UNAUTHORIZED;
    const char* host = papplClientGetHostName(client);
    switch (LoginGuard::check(
        client, user, [&] { return self.authenticates(user, password, host ? host : ""); })) {
        case LoginGuard::Outcome::Accepted:
            break;
        case LoginGuard::Outcome::Refused:
            return HTTP_STATUS_UNAUTHORIZED;
        case LoginGuard::Outcome::Locked:
        case LoginGuard::Outcome::Busy:
            return HTTP_STATUS_SERVICE_UNAVAILABLE;
    }
    if (!isMember(user, groupId)) {
        papplLogClient(client, PAPPL_LOGLEVEL_WARN, "'%s' is not in group '%s'.", user.c_str(),
                       group);
        return HTTP_STATUS_FORBIDDEN;
    }
    papplClientSetUsername(client, user.c_str());
    return HTTP_STATUS_CONTINUE;
}

bool PamAuthorizer::authenticates(const std::string& user, const std::string& password,
                                  const std::string& remoteHost) const {
    Credentials credentials{&user, &password};
    pam_conv conversation{converse, &credentials};
    pam_handle_t* handle = nullptr;
    int status = pam_start(service_.c_str(), user.c_str(), &conversation, &handle);
    if (status == PAM_SUCCESS) status = pam_set_item(handle, PAM_RHOST, remoteHost.c_str());
    if (status == PAM_SUCCESS) {
        status = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    }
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
    if (found->pw_gid == groupId) return true;
    int count = 32;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // getgrouplist() returns -1 and the count needed when the list is too short.
    while (getgrouplist(user.c_str(), found->pw_gid, groups.data(), &count) < 0) {
        if (count <= static_cast<int>(groups.size()) || count > 65536) return false;
        groups.resize(static_cast<size_t>(count));
    }
    for (int i = 0; i < count; ++i) {
        if (groups[static_cast<size_t>(i)] == groupId) return true;
    }
    return false;
}
