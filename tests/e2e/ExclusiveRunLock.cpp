// End-to-end tests share fixed paths in /tmp with the filter. CTest keeps its
// own tests apart; this lock also keeps apart test runs from separate build
// trees on one machine. A test process takes it before its first test and
// holds it until it exits. Listing the tests (as CTest's discovery does at
// build time) runs no test and so never waits for it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

class ExclusiveRunLock : public ::testing::Environment {
  public:
    void SetUp() override {
        fd_ = ::open("/tmp/qv_e2e_tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_EX);
        }
    }
    void TearDown() override {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_ = -1;
};

::testing::Environment* const gLock = ::testing::AddGlobalTestEnvironment(new ExclusiveRunLock);

}  // namespace
