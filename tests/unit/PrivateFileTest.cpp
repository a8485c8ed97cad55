/*
 * Checks that openPrivateFileForWriting creates a new file with mode 0600 and truncates a file the
 * process already owns. It must return a closed descriptor for symlinks, dangling links,
 * foreign-owned files, directories and FIFOs, and leave what they point at untouched. The last
 * test checks that FileDescriptor passes its descriptor on when moved and closes it on reset.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/PrivateFile.h"
#include "tests/support/TestSupport.h"

using qvtest::readFile;
using qvtest::TempDir;
using qvtest::writeFile;

namespace {

// Runs a body with the process umask cleared, so modes show what open asked for.
class ScopedUmask {
  public:
    // umask returns the mask it replaces, and the destructor puts that mask back, so later tests
    // see the process mask unchanged.
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }

  private:
    mode_t previous_;
};

constexpr uid_t kNobody = 65534;

}  // namespace

TEST(PrivateFile, ANewFileIsPrivateAndWritable) {
    TempDir dir;
    // With the mask cleared, the stat below shows the requested mode itself, so 0600 means the
    // function asked for owner-only access.
    ScopedUmask noMask(0);
    FileDescriptor file = openPrivateFileForWriting(dir.file("log"));
    ASSERT_TRUE(file.isOpen());
    ASSERT_TRUE(file.writeAll("abc", 3));
    struct stat status = {};
    ASSERT_EQ(::stat(dir.file("log").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(readFile(dir.file("log")), "abc");
}

TEST(PrivateFile, AnOwnFileIsEmptiedAndReused) {
    TempDir dir;
    writeFile(dir.file("log"), "old contents");
    FileDescriptor file = openPrivateFileForWriting(dir.file("log"));
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ(readFile(dir.file("log")), "");
}

TEST(PrivateFile, LinksForeignFilesAndSpecialFilesAreRefusedUntouched) {
    TempDir dir;
    writeFile(dir.file("victim"), "precious");
    ASSERT_EQ(::symlink(dir.file("victim").c_str(), dir.file("link").c_str()), 0);
    // This link points at a name that does not exist, so following it on open would create that
    // file.
    ASSERT_EQ(::symlink(dir.file("created-through-link").c_str(), dir.file("dangling").c_str()), 0);
    writeFile(dir.file("foreign"), "someone else's");
    ASSERT_EQ(::chown(dir.file("foreign").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::mkdir(dir.file("directory").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);

    for (const char* name : {"link", "dangling", "foreign", "directory", "fifo"}) {
        FileDescriptor file = openPrivateFileForWriting(dir.file(name));
        EXPECT_FALSE(file.isOpen()) << name;
    }
    EXPECT_EQ(readFile(dir.file("victim")), "precious");
    EXPECT_EQ(::access(dir.file("created-through-link").c_str(), F_OK), -1);
    // A file owned by the process's own uid would not be foreign, so its contents are checked only
    // when the uid differs.
    if (::geteuid() != kNobody) {
        EXPECT_EQ(readFile(dir.file("foreign")), "someone else's");
    }
}

TEST(FileDescriptor, ClosesOnceAndMovesOwnership) {
    TempDir dir;
    int raw = ::open(dir.file("f").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(raw, 0);
    FileDescriptor first(raw);
    FileDescriptor second(std::move(first));
    EXPECT_FALSE(first.isOpen());
    EXPECT_EQ(second.get(), raw);
    second.reset();
    // fcntl with F_GETFD returns -1 for a descriptor that is no longer open, which proves reset
    // closed it.
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
    EXPECT_FALSE(second.writeAll("x", 1));
}
