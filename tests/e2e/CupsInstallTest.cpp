// cmake --install into a staging directory (DESTDIR), as a package build does:
// the filter where cupsd runs filters, the models where lpinfo -m finds them,
// the stream decoder with the programs, and the configuration in /etc only
// when there is none yet.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/TestSupport.h"

using qvtest::ProcessOptions;
using qvtest::ProcessResult;
using qvtest::readFile;
using qvtest::TempDir;

namespace {

ProcessResult installInto(const std::string& stage) {
    ProcessOptions options;
    options.environment["DESTDIR"] = stage;
    options.timeoutSeconds = 120;
    return qvtest::runProcess(QV_CMAKE_COMMAND, {QV_CMAKE_COMMAND, "--install", QV_BINARY_DIR},
                              options);
}

// Permission bits of a regular file, or -1 when it is none.
int modeOf(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return -1;
    }
    return static_cast<int>(info.st_mode & 07777);
}

const std::string kSourceConfig = std::string(QV_SOURCE_DIR) + "/config/qv_rastertogdi.conf";

}  // namespace

TEST(CupsInstall, PutsEveryFileWhereCupsAndUsersLookForIt) {
    TempDir stage;
    ProcessResult install = installInto(stage.path());
    ASSERT_EQ(install.exitStatus, 0) << install.stdoutData << install.stderrData;

    const std::string filter = stage.path() + QV_CUPS_FILTER_DIR + "/qv_rastertogdi";
    EXPECT_EQ(modeOf(filter), 0755) << filter;
    EXPECT_EQ(readFile(filter).size(), readFile(QV_FILTER_PATH).size());
    for (const char* model : {"qv_rastertogdi.ppd", "qv_rastertogdi-pdf.ppd"}) {
        const std::string installed = stage.path() + QV_CUPS_MODEL_DIR + "/" + model;
        EXPECT_EQ(modeOf(installed), 0644) << installed;
        EXPECT_EQ(readFile(installed), readFile(std::string(QV_SOURCE_DIR) + "/ppd/" + model));
    }
    EXPECT_EQ(modeOf(stage.path() + QV_INSTALL_BINDIR + "/qvpdl-decode"), 0755);
    EXPECT_EQ(readFile(stage.path() + QV_INSTALL_DOCDIR + "/qv_rastertogdi.conf.example"),
              readFile(kSourceConfig));
    const std::string config = stage.path() + "/etc/qv_rastertogdi.conf";
    EXPECT_EQ(modeOf(config), 0644);
    EXPECT_EQ(readFile(config), readFile(kSourceConfig));
}

TEST(CupsInstall, NeverReplacesAnAdministratorsConfiguration) {
    TempDir stage;
    ASSERT_EQ(::mkdir((stage.path() + "/etc").c_str(), 0755), 0);
    const std::string config = stage.path() + "/etc/qv_rastertogdi.conf";
    const std::string mine = "# chosen by the administrator\nLogLevel=Error\n";
    qvtest::writeFile(config, mine);
    // Installing twice, as an upgrade does.
    for (int run = 0; run < 2; ++run) {
        ProcessResult install = installInto(stage.path());
        ASSERT_EQ(install.exitStatus, 0) << install.stdoutData << install.stderrData;
        EXPECT_NE(install.stdoutData.find("Keeping: " + config), std::string::npos)
            << install.stdoutData;
    }
    EXPECT_EQ(readFile(config), mine);
    // The example is there to compare with.
    EXPECT_EQ(readFile(stage.path() + QV_INSTALL_DOCDIR + "/qv_rastertogdi.conf.example"),
              readFile(kSourceConfig));

    // A symbolic link there is the administrator's too, even a dangling one.
    TempDir linked;
    ASSERT_EQ(::mkdir((linked.path() + "/etc").c_str(), 0755), 0);
    const std::string link = linked.path() + "/etc/qv_rastertogdi.conf";
    ASSERT_EQ(::symlink("/nonexistent/qv.conf", link.c_str()), 0);
    ProcessResult install = installInto(linked.path());
    ASSERT_EQ(install.exitStatus, 0) << install.stdoutData << install.stderrData;
    struct stat info {};
    ASSERT_EQ(::lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
}
