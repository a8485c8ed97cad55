#pragma once

// The print spooler cancels a job by sending its filters SIGTERM. The filter
// then stops reading, finishes the page it is writing, closes the print
// stream when it has sent a page and exits normally, so the printer is never
// left in the middle of a job. SIGPIPE is ignored, as CUPS expects of
// filters: output that nobody reads any more shows up as a failed write.
namespace CancelSignal {

// Catches SIGTERM (restarting interrupted system calls, so a page being
// written is never cut) and ignores SIGPIPE. False, with errno, on failure.
bool install();

// True once SIGTERM has arrived.
bool requested();

// While set, a cancel also ends the input read from this descriptor: the
// handler puts /dev/null in its place, so a read waiting on it, or the next
// one, sees the end of the input. -1 detaches it.
void watchInput(int fd);

// Forgets a cancel; for tests.
void reset();

}  // namespace CancelSignal
