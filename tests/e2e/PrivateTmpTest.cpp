// The private /tmp the tests give the filter, in a chroot whose root is no
// mount point (a root made with debootstrap and entered with chroot): made
// when /tmp there is a mount point of its own, refused with the reason when
// it is not, as a mount on /tmp could then reach the namespace outside.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/TestSupport.h"

namespace {

// Runs in a forked child: enters a new mount namespace, builds a chroot in
// `root` that sees the machine's /usr, with a tmpfs on its /tmp or not,
// enters it and runs a program with a private /tmp there. Returns what went
// wrong, or an empty text.
std::string privateTmpInChroot(const std::string& root, bool tmpIsMountPoint) {
    if (::unshare(CLONE_NEWNS) != 0 || !qvtest::makeTmpMountsPrivate()) {
        return "skip: no mount namespace of its own";
    }
    for (const char* dir : {"", "/usr", "/tmp"}) {
        ::mkdir((root + dir).c_str(), 0755);
    }
    // Merged /usr: /bin, /lib and the others are links into it.
    for (const char* dir : {"bin", "sbin", "lib", "lib64"}) {
        char target[64];
        const ssize_t length = ::readlink((std::string("/") + dir).c_str(), target, sizeof target);
        if (length > 0) {
            const std::string link(target, static_cast<size_t>(length));
            if (::symlink(link.c_str(), (root + "/" + dir).c_str()) != 0) return "symlink";
        } else if (::access((std::string("/") + dir).c_str(), F_OK) == 0) {
            return "skip: /usr is not merged here";
        }
    }
    if (::mount("/usr", (root + "/usr").c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        return "bind /usr";
    }
    if (tmpIsMountPoint && ::mount("tmpfs", (root + "/tmp").c_str(), "tmpfs", 0, nullptr) != 0) {
        return "tmpfs on /tmp";
    }
    if (::chroot(root.c_str()) != 0 || ::chdir("/") != 0) return "chroot";
    ::mkdir("/tmp/private", 0700);

    qvtest::ProcessOptions options;
    options.privateTmp = "/tmp/private";
    const qvtest::ProcessResult result =
        qvtest::runProcess("/bin/sh", {"sh", "-c", "echo inside >/tmp/marker"}, options);
    if (tmpIsMountPoint) {
        if (!result.privateTmpUsed) return "no private /tmp: " + result.privateTmpProblem;
        if (qvtest::readFile("/tmp/private/marker") != "inside\n") return "marker not private";
        if (::access("/tmp/marker", F_OK) == 0) return "marker in the shared /tmp";
    } else {
        if (result.privateTmpUsed) return "a private /tmp on a /tmp that is no mount point";
        if (result.privateTmpProblem.find("mount point") == std::string::npos) {
            return "reason: " + result.privateTmpProblem;
        }
        if (result.exitStatus != 0) return "the program did not run";
    }
    return "";
}

TEST(PrivateTmp, InAChrootWhoseRootIsNoMountPointNeedsTmpToBeOne) {
    if (::geteuid() != 0) GTEST_SKIP() << "mount namespaces and chroot need root";
    for (bool tmpIsMountPoint : {true, false}) {
        SCOPED_TRACE(tmpIsMountPoint ? "/tmp a tmpfs" : "/tmp a directory");
        qvtest::TempDir dir;
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(report[0]);
            const std::string problem = privateTmpInChroot(dir.file("root"), tmpIsMountPoint);
            const ssize_t written = ::write(report[1], problem.data(), problem.size());
            ::_exit(written == static_cast<ssize_t>(problem.size()) ? 0 : 1);
        }
        ::close(report[1]);
        std::string problem;
        char buffer[512];
        for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) {
            problem.append(buffer, static_cast<size_t>(n));
        }
        ::close(report[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        if (problem.rfind("skip: ", 0) == 0) GTEST_SKIP() << problem.substr(6);
        EXPECT_EQ(problem, "");
    }
}

}  // namespace
