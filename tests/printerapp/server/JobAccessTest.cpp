// Who may change a job: its owner's or an administrator's credentials, or,
// for a job submitted without credentials, the same name from the same
// address; never a name alone.
#include <gtest/gtest.h>

#include "printerapp/server/JobAccess.h"

namespace {

// Checks JobAccess::mayChange for callers against job owners, and the request hooks admitRequest
// and markSubmission. A Caller's fields are name, credentials, administrator and address; an
// Owner's are name, whether the job came with credentials, and the recorded address. A bare name
// matches only when the owner had no credentials and both addresses are equal and not empty; the
// owner's or an administrator's credentials match either kind of job.
TEST(JobAccess, OwnersAndAdministratorsChangeJobsNamesAloneDoNot) {
    using JobAccess::Caller;
    using JobAccess::Owner;
    const Owner anonymous{"alice", false, "192.0.2.7"};
    // No address is kept for a job sent with credentials, so only credentials can change it.
    const Owner authenticated{"alice", true, ""};
    const struct {
        const char* name;
        Caller caller;
        Owner owner;
        bool allowed;
    } cases[] = {
        {"same name, same address", {"alice", false, false, "192.0.2.7"}, anonymous, true},
        {"same name, another address", {"alice", false, false, "192.0.2.8"}, anonymous, false},
        {"another name, same address", {"bob", false, false, "192.0.2.7"}, anonymous, false},
        {"owner's credentials", {"alice", true, false, "192.0.2.9"}, anonymous, true},
        {"another user's credentials", {"bob", true, false, "192.0.2.7"}, anonymous, false},
        {"administrator", {"root", true, true, "192.0.2.9"}, anonymous, true},
        {"credentialed job, name only", {"alice", false, false, "192.0.2.7"}, authenticated, false},
        {"credentialed job, owner", {"alice", true, false, "192.0.2.8"}, authenticated, true},
        {"credentialed job, another user", {"bob", true, false, ""}, authenticated, false},
        {"credentialed job, administrator", {"root", true, true, ""}, authenticated, true},
        {"no address recorded", {"alice", false, false, ""}, {"alice", false, ""}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JobAccess::mayChange(c.caller, c.owner), c.allowed);
    }
}

TEST(JobAccess, AClientsOwnOriginIsDroppedAndCancelMyJobsGoesToTheApp) {
    ipp_t* request = ippNewRequest(IPP_OP_CANCEL_MY_JOBS);
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_NAME, "job-originating-host-name", nullptr,
                 "192.0.2.7");
    // admitRequest must drop a job-originating-host-name the client sent and turn Cancel-My-Jobs
    // into some other operation.
    JobAccess::admitRequest(request);
    EXPECT_FALSE(ippFindAttribute(request, "job-originating-host-name", IPP_TAG_ZERO));
    EXPECT_NE(ippGetOperation(request), IPP_OP_CANCEL_MY_JOBS);
    ippDelete(request);

    ipp_t* submission = ippNewRequest(IPP_OP_PRINT_JOB);
    // Without credentials the caller's address is recorded as the origin; marking again with
    // credentials removes it.
    JobAccess::markSubmission(submission, {"alice", false, false, "192.0.2.7"});
    ipp_attribute_t* origin =
        ippFindAttribute(submission, "job-originating-host-name", IPP_TAG_NAME);
    ASSERT_TRUE(origin);
    EXPECT_STREQ(ippGetString(origin, 0, nullptr), "192.0.2.7");
    JobAccess::markSubmission(submission, {"alice", true, false, "192.0.2.7"});
    EXPECT_FALSE(ippFindAttribute(submission, "job-originating-host-name", IPP_TAG_ZERO));
    ippDelete(submission);
}

}  // namespace
