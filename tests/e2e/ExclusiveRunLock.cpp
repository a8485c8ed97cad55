// End-to-end tests share fixed paths in /tmp with the filter. CTest keeps its
// own tests apart; this lock also keeps apart test runs from separate build
// trees on one machine. Every test process holds it until it exits.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

class ExclusiveRunLock {
  public:
    ExclusiveRunLock() : fd_(::open("/tmp/qv_e2e_tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_EX);
        }
    }
    ~ExclusiveRunLock() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    ExclusiveRunLock(const ExclusiveRunLock&) = delete;
    ExclusiveRunLock& operator=(const ExclusiveRunLock&) = delete;

  private:
    int fd_;
};

const ExclusiveRunLock gLock;

}  // namespace
