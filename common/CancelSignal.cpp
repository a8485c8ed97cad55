#include "common/CancelSignal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace {

volatile std::sig_atomic_t gCancelled = 0;
volatile std::sig_atomic_t gWatchedInput = -1;
// Opened once by install(), so the handler only calls dup2.
volatile std::sig_atomic_t gNullInput = -1;

extern "C" void onTerminate(int) {
    const int savedErrno = errno;
    gCancelled = 1;
    const int input = gWatchedInput;
    if (input >= 0 && gNullInput >= 0) {
        ::dup2(gNullInput, input);
    }
    errno = savedErrno;
}

}  // namespace

namespace CancelSignal {

bool install() {
    if (gNullInput < 0) {
        gNullInput = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction terminate = {};
    terminate.sa_handler = onTerminate;
    terminate.sa_flags = SA_RESTART;
    sigemptyset(&terminate.sa_mask);
    return ::sigaction(SIGPIPE, &ignore, nullptr) == 0 &&
           ::sigaction(SIGTERM, &terminate, nullptr) == 0;
}

bool requested() {
    return gCancelled != 0;
}

void watchInput(int fd) {
    gWatchedInput = fd;
    // A cancel that came before the descriptor was watched ends it now.
    if (fd >= 0 && gCancelled != 0 && gNullInput >= 0) {
        ::dup2(gNullInput, fd);
    }
}

void reset() {
    gCancelled = 0;
}

}  // namespace CancelSignal
