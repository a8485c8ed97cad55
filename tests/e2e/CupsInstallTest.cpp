// cmake --install into a staging directory (DESTDIR), as a package build does:
// the filter where cupsd runs filters, the models where lpinfo -m finds them,
// the stream decoder with the programs, and the configuration in /etc only
// when there is none yet. The spooler test also runs on a built Debian
// package unpacked into a root directory (scripts/test-packages.sh).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "tests/e2e/CupsHarness.h"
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
    struct stat info = {};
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
    // Manual pages carry this version and the CUPS directories of this build.
    for (const char* page :
         {"man1/qvpdl-decode.1", "man5/qv_rastertogdi.conf.5", "man7/qv_rastertogdi.7"}) {
        const std::string installed = stage.path() + QV_INSTALL_MANDIR + "/" + page;
        EXPECT_EQ(modeOf(installed), 0644) << installed;
        const std::string text = readFile(installed);
        EXPECT_NE(text.find("\"qv_rastertogdi " QV_VERSION "\""), std::string::npos) << installed;
        EXPECT_EQ(text.find('@'), std::string::npos) << installed << " has an unfilled @NAME@";
    }
    EXPECT_NE(readFile(stage.path() + QV_INSTALL_MANDIR + "/man7/qv_rastertogdi.7")
                  .find(std::string(QV_CUPS_FILTER_DIR) + "/qv_rastertogdi"),
              std::string::npos);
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
    struct stat info = {};
    ASSERT_EQ(::lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
}

// Where the files under test are: an unpacked package when the environment
// names its root (QV_INSTALLED_ROOT, and QV_INSTALLED_BINDIR for the programs),
// else this build's install into `stage`.
struct InstalledFiles {
    std::string root;
    std::string binDir;
};

bool findInstalledFiles(const std::string& stage, InstalledFiles& files, std::string& error) {
    if (const char* root = std::getenv("QV_INSTALLED_ROOT")) {
        const char* binDir = std::getenv("QV_INSTALLED_BINDIR");
        files = {root, binDir != nullptr ? binDir : "/usr/bin"};
        return true;
    }
    ProcessResult install = installInto(stage);
    files = {stage, QV_INSTALL_BINDIR};
    error = install.stdoutData + install.stderrData;
    return install.exitStatus == 0;
}

// The installed files in a spooler: lpinfo -m lists both models, lpadmin -m
// makes a queue from a model name as the README shows, and it prints the
// right pages, as the installed stream decoder also finds.
TEST(CupsInstall, TheSpoolerListsTheInstalledModelsAndPrintsThroughThem) {
    std::string missing;
    if (!qvcups::cupsAvailable(missing)) {
        GTEST_SKIP() << missing << " is not installed (scripts/setup.sh installs it)";
    }
    TempDir stage;
    InstalledFiles installed;
    std::string error;
    ASSERT_TRUE(findInstalledFiles(stage.path(), installed, error)) << error;
    const std::string decoder = installed.root + installed.binDir + "/qvpdl-decode";
    ASSERT_EQ(modeOf(decoder), 0755) << decoder;

    qvcups::FixedTmpFiles fixedFiles;
    qvcups::CupsTree tree(installed.root + QV_CUPS_FILTER_DIR + "/qv_rastertogdi",
                          installed.root + QV_CUPS_MODEL_DIR);
    ASSERT_TRUE(tree.ok()) << tree.error();
    qvcups::PrivateCupsd cupsd(tree);
    ASSERT_TRUE(cupsd.start(error)) << error;

    ProcessResult models = cupsd.client("lpinfo", {"-m"});
    ASSERT_EQ(models.exitStatus, 0) << models.stderrData;
    EXPECT_NE(models.stdoutData.find("qv_rastertogdi/qv_rastertogdi.ppd QV GDI Laser Printer, "
                                     "qv_rastertogdi\n"),
              std::string::npos)
        << models.stdoutData;
    EXPECT_NE(models.stdoutData.find("qv_rastertogdi/qv_rastertogdi-pdf.ppd QV GDI Laser Printer "
                                     "PDF, qv_rastertogdi\n"),
              std::string::npos)
        << models.stdoutData;

    const std::string document = tree.file("squares.pdf");
    ASSERT_TRUE(qvcups::writePdf(document, 2, error)) << error;
    for (const char* model : {"qv_rastertogdi.ppd", "qv_rastertogdi-pdf.ppd"}) {
        SCOPED_TRACE(model);
        const std::string queue = std::string(model).substr(0, std::string(model).find('.'));
        ASSERT_TRUE(cupsd.addQueueWithModel(queue, std::string("qv_rastertogdi/") + model, error))
            << error;
        const int id = cupsd.submit(queue, document, {"Duplex=DuplexTumble"}, 1, error);
        ASSERT_GT(id, 0) << error;
        qvcups::JobOutcome job = cupsd.waitForJob(queue, id);
        EXPECT_EQ(job.state, 9) << job.describe();
        ASSERT_TRUE(job.stream.ok) << job.describe();
        EXPECT_TRUE(job.stream.hasTrailer) << job.describe();
        ASSERT_EQ(job.stream.pages.size(), 2u) << job.describe();
        EXPECT_EQ(job.stream.pjlSettings["DUPLEX"], "SHORTEDGEBIND") << job.describe();
        // A4 feeds short edge first: tumbled back sides are not turned.
        for (int page = 1; page <= 2; ++page) {
            std::string why;
            EXPECT_TRUE(qvcups::showsSquare(job.stream.pages[page - 1], page, why))
                << "printed page " << page << ": " << why;
        }

        ProcessResult listing =
            qvtest::runProcess(decoder, {decoder, "--quiet", cupsd.outputPath(queue)});
        EXPECT_EQ(listing.exitStatus, 0) << listing.stdoutData << listing.stderrData;
        EXPECT_NE(listing.stdoutData.find(", 2 pages, "), std::string::npos) << listing.stdoutData;
    }
}
