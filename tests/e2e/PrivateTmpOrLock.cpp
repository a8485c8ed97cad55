// End-to-end tests share fixed paths in /tmp with the filter. A test process
// that may (as root) gets a /tmp of its own before its first test: a private
// mount namespace with a fresh directory of the build tree bound on /tmp, so
// CTest runs such tests side by side. A process that may not holds a lock
// shared by every tree on the machine until it exits, one at a time as
// before. Listing the tests (as CTest's discovery does at build time) runs
// no test and so does neither.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Each test process's /tmp lies here, named by its process id.
const std::string kTmpParent = std::string(QV_BINARY_DIR) + "/e2e-tmp";

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0;
}

void removeTree(const std::string& path) {
    ::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

// The directories of processes that ended without removing theirs.
void removeStaleDirectories() {
    DIR* parent = ::opendir(kTmpParent.c_str());
    if (parent == nullptr) return;
    while (const dirent* entry = ::readdir(parent)) {
        const pid_t owner = static_cast<pid_t>(std::atol(entry->d_name));
        if (owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH) {
            removeTree(kTmpParent + "/" + entry->d_name);
        }
    }
    ::closedir(parent);
}

class PrivateTmpOrLock : public ::testing::Environment {
  public:
    void SetUp() override {
        if (!makePrivateTmp()) {
            lockFd_ = ::open("/tmp/qv_e2e_tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (lockFd_ >= 0) ::flock(lockFd_, LOCK_EX);
        }
    }
    void TearDown() override {
        if (!privateTmp_.empty()) {
            // Still in the namespace: what the tests left in /tmp goes with
            // the directory under it.
            removeTree(privateTmp_);
            privateTmp_.clear();
        }
        if (lockFd_ >= 0) {
            ::close(lockFd_);
            lockFd_ = -1;
        }
    }

  private:
    bool makePrivateTmp() {
        if (::geteuid() != 0) return false;
        ::mkdir(kTmpParent.c_str(), 0755);
        removeStaleDirectories();
        const std::string dir = kTmpParent + "/" + std::to_string(::getpid());
        removeTree(dir);
        if (::mkdir(dir.c_str(), 0700) != 0) return false;
        // Sticky and open to all, as /tmp is: the filter may run as another
        // user (lp under cupsd).
        if (::chmod(dir.c_str(), 01777) != 0 || ::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(dir.c_str(), "/tmp", nullptr, MS_BIND, nullptr) != 0) {
            std::fprintf(stderr, "no /tmp of this test's own (%s); taking the shared lock\n",
                         std::strerror(errno));
            ::rmdir(dir.c_str());
            return false;
        }
        privateTmp_ = dir;
        return true;
    }

    std::string privateTmp_;
    int lockFd_ = -1;
};

::testing::Environment* const gPrivateTmp =
    ::testing::AddGlobalTestEnvironment(new PrivateTmpOrLock);

}  // namespace
