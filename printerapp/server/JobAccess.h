#pragma once

#include <pappl/pappl.h>

#include <string>

// Who may change a job, CUPS's "@OWNER" policy made safe against a client
// that gives someone else's requesting-user-name:
//   - anybody may read the printer's and the jobs' status and print;
//   - a job submitted with credentials (HTTP Basic, checked with PAM) is
//     changed (cancelled, held, released, closed, sent more documents) only
//     with the credentials of its owner or of an administrator;
//   - a job submitted without credentials is changed by a client without
//     credentials only from the address it came from and under the same
//     requesting-user-name, and otherwise as above. The address is kept in
//     the job as "job-originating-host-name", which clients cannot set;
//   - Cancel-My-Jobs cancels the caller's own jobs under the same rules
//     (PAPPL 1.3.1 cancels every job and asks for an administrator; not
//     fixed in any release up to 1.4.9); Cancel-Current-Job needs an
//     administrator, since PAPPL checks no owner for it.
namespace JobAccess {

// Who sends a request.
struct Caller {
    std::string user;            // the authenticated name, else requesting-user-name
    bool authenticated = false;  // credentials given and accepted
    bool admin = false;          // authenticated and in the admin group
    std::string address;         // numeric
};

// Who submitted a job, as the job recorded it.
struct Owner {
    std::string user;
    bool authenticated = true;  // also for jobs that recorded nothing
    std::string address;
};

// The rule above for one caller and one job.
bool mayChange(const Caller& caller, const Owner& owner);

Owner ownerOf(pappl_job_t* job);

// Operations that only read status, that submit a job, and that change one.
bool readsStatus(ipp_op_t operation);
bool submitsJob(ipp_op_t operation);
bool changesJob(ipp_op_t operation);

// Records on a submission's request where it came from when the caller gave
// no credentials.
void markSubmission(ipp_t* request, const Caller& caller);

// For every request before PAPPL reads it: drops a client's own
// "job-originating-host-name" and routes Cancel-My-Jobs to the app.
void admitRequest(ipp_t* request);

// Fills `caller` for a request: HTTP 401 when its credentials are wrong.
using Identify = http_status_t (*)(pappl_client_t* client, Caller& caller);
// The caller without checking credentials (no authentication service).
http_status_t identifyByName(pappl_client_t* client, Caller& caller);

// Installs the Cancel-My-Jobs handler on `system`.
void install(pappl_system_t* system, Identify identify);

}  // namespace JobAccess
