// What the application does to its saved state before PAPPL loads it: a job
// that was printing when the server died is aborted and forgets its file;
// every other line stays as it was.
#include <gtest/gtest.h>

#include <string>

#include "printerapp/server/JobLifecycle.h"

namespace {

// Tests JobLifecycle::repairState, which rewrites PAPPL's saved state text given a completion
// time, here 2000. Each case wraps one Job line between kPrinter and kEnd. It then checks the new
// text, the count of interrupted jobs and the spool file prefixes of jobs kept with their files. A
// printing or stopped job loses its filename and gets state 8, a state_reasons value and completed
// set to the given time; pending, completed and unreadable lines stay as they were.
const std::string kPrinter =
    "<Printer did=\"MFG:QV;\" driver=\"qvpdl\" id=\"3\" name=\"qv\" uri=\"socket://h:9100\">\n"
    "DNSSDName qv\n";
const std::string kEnd = "</Printer>\n";

TEST(JobLifecycle, AJobCutOffWhilePrintingIsAbortedAndTheOthersKept) {
    // In the stopped row the job's own state_reasons 4 comes out as 69, the 65 a printing job gets
    // joined with it. The line's other fields keep their order, and the new ones go at the end.
    struct Case {
        const char* name;
        std::string job;       // the Job line as PAPPL saved it
        std::string repaired;  // as PAPPL will load it
        int interrupted;
        std::set<std::string> waiting;  // spool file prefixes to keep
    } cases[] = {
        {"printing",
         "Job created=\"100\" filename=\"/s/p00003j000000005-x.pdf\" format=\"application/pdf\" "
         "id=\"5\" name=\"x\" processing=\"101\" state=\"5\" username=\"u\"",
         "Job created=\"100\" format=\"application/pdf\" id=\"5\" name=\"x\" processing=\"101\" "
         "state=\"8\" username=\"u\" state_reasons=\"65\" completed=\"2000\"",
         1,
         {}},
        {"stopped, with reasons of its own",
         "Job id=\"6\" name=\"y\" username=\"u\" format=\"image/png\" state=\"6\" "
         "state_reasons=\"4\" filename=\"/s/p00003j000000006-y.png\"",
         "Job id=\"6\" name=\"y\" username=\"u\" format=\"image/png\" state=\"8\" "
         "state_reasons=\"69\" completed=\"2000\"",
         1,
         {}},
        {"pending: kept with its file",
         "Job id=\"7\" name=\"z\" username=\"u\" format=\"application/pdf\" state=\"3\" "
         "filename=\"/s/p00003j000000007-z.pdf\"",
         "Job id=\"7\" name=\"z\" username=\"u\" format=\"application/pdf\" state=\"3\" "
         "filename=\"/s/p00003j000000007-z.pdf\"",
         0,
         {"p00003j000000007-"}},
        {"completed: as it was",
         "Job id=\"8\" name=\"w\" username=\"u\" format=\"application/pdf\" state=\"9\" "
         "completed=\"150\"",
         "Job id=\"8\" name=\"w\" username=\"u\" format=\"application/pdf\" state=\"9\" "
         "completed=\"150\"",
         0,
         {}},
        {"quotes and backslashes in a name survive",
         "Job id=\"9\" name=\"a \\\"b\\\" \\\\ c\" username=\"u\" format=\"application/pdf\" "
         "state=\"5\"",
         "Job id=\"9\" name=\"a \\\"b\\\" \\\\ c\" username=\"u\" format=\"application/pdf\" "
         "state=\"8\" state_reasons=\"65\" completed=\"2000\"",
         1,
         {}},
        {"a line it cannot read is left alone",
         "Job id=\"10\" name=\"unterminated",
         "Job id=\"10\" name=\"unterminated",
         0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JobLifecycle::RepairedState repaired =
            JobLifecycle::repairState(kPrinter + c.job + "\n" + kEnd, 2000);
        EXPECT_EQ(repaired.text, kPrinter + c.repaired + "\n" + kEnd);
        EXPECT_EQ(repaired.interruptedJobs, c.interrupted);
        // A kept job's prefix is its file's base name up to and including the first '-'.
        EXPECT_EQ(repaired.waitingJobPrefixes, c.waiting);
    }
}

// A state with printer lines but no Job lines must come back byte for byte.
TEST(JobLifecycle, AStateWithoutJobsIsUnchanged) {
    const std::string state = "DNSSDName qv-printer-app\nNextPrinterID 2\n" + kPrinter + kEnd;
    const JobLifecycle::RepairedState repaired = JobLifecycle::repairState(state, 2000);
    EXPECT_EQ(repaired.text, state);
    EXPECT_EQ(repaired.interruptedJobs, 0);
}

}  // namespace
