/*
 * Runs the built filter on its own, outside any spooler, and checks what it leaves in its private
 * /tmp: the timestamped log qv_rastertogdi.log and the print-data copy qv_rastertogdi.prn.
 * runFilter starts each run with a PPD path in the environment; logMessages reads the log back
 * without timestamps, and hasMessage and countPrefix search the result. The tests cover wrong
 * argument counts, unparsable numbers, a missing PPD, and symbolic links planted in /tmp. A last
 * test runs cupstestppd on both shipped PPDs.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include "tests/support/TestSupport.h"

using qvtest::ProcessOptions;
using qvtest::ProcessResult;
using qvtest::TempDir;

namespace {

const std::string kShippedPpd = std::string(QV_SOURCE_DIR) + "/ppd/qv_rastertogdi.ppd";
const std::string kPdfPpd = std::string(QV_SOURCE_DIR) + "/ppd/qv_rastertogdi-pdf.ppd";

// Runs the filter with its own /tmp (where the system allows it) and no input.
ProcessResult runFilter(const std::vector<std::string>& argv, const TempDir& tmp,
                        const std::optional<std::string>& ppd = kShippedPpd) {
    ProcessOptions options;
    // Passing std::nullopt makes the filter see no PPD variable, and the missing-PPD test expects
    // its warning for exactly that case.
    options.environment["PPD"] = ppd;
    // Gives the filter its own /tmp so the fixed file names it writes land in this run's
    // directory; privateTmpUsed in the result tells whether this worked.
    options.privateTmp = tmp.path();
    return qvtest::runProcess(QV_FILTER_PATH, argv, options);
}

std::vector<std::string> logMessages(const ProcessResult& result) {
    std::vector<std::string> lines =
        qvtest::splitLines(qvtest::readFile(result.tmpFile("qv_rastertogdi.log")));
    for (std::string& line : lines) {
        line = qvtest::stripTimestamp(line);
    }
    return lines;
}

bool hasMessage(const std::vector<std::string>& messages, const std::string& message) {
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

int countPrefix(const std::vector<std::string>& messages, const std::string& prefix) {
    return static_cast<int>(std::count_if(messages.begin(), messages.end(),
                                          [&](auto& m) { return m.rfind(prefix, 0) == 0; }));
}

}  // namespace

TEST(FilterEntry, AWrongArgumentCountEndsWith255AndWritesNothing) {
    // The list is the whole argv, with the queue name in argv[0] as the spooler passes it, so 5
    // and 8 fall on either side of the accepted 6 and 7.
    const std::vector<std::vector<std::string>> argumentLists = {
        {"queue", "1", "alice", "title", "1"},
        {"queue", "1", "alice", "title", "1", "", "/tmp/in.pdf", "extra"},
    };
    for (const auto& argv : argumentLists) {
        TempDir tmp;
        ProcessResult result = runFilter(argv, tmp);
        EXPECT_EQ(result.exitStatus, 255);
        EXPECT_TRUE(result.stdoutData.empty());
        const std::vector<std::string> messages = logMessages(result);
        // The error names argc, the size of the whole list: 5 for the first case, 8 for the
        // second.
        const std::string count = std::to_string(argv.size());
        EXPECT_TRUE(hasMessage(messages, "[Error] Invalid number of arguments: " + count));
        EXPECT_TRUE(
            hasMessage(messages, "[Error] App exiting due to invalid arguments with error: 1"));
        // Rejection comes before any argument is echoed, so no Received or Arg lines may appear.
        EXPECT_EQ(countPrefix(messages, "[Debug] Received"), 0);
        EXPECT_EQ(countPrefix(messages, "[Debug] Arg "), 0);
        EXPECT_FALSE(hasMessage(messages, "[Info] App finished"));
        struct stat status = {};
        // The print-data file is still created even though nothing is written: it must exist, be
        // empty and have mode 0600.
        ASSERT_EQ(::stat(result.tmpFile("qv_rastertogdi.prn").c_str(), &status), 0);
        EXPECT_EQ(status.st_size, 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
    }
}

TEST(FilterEntry, SixOrSevenArgumentsBuildTheJobAndFinish) {
    struct Case {
        std::vector<std::string> argv;
        std::string ppd;
    } cases[] = {
        {{"queue", "17", "alice", "My Title", "2", "PageSize=A5 Zoom=150"}, kShippedPpd},
        {{"queue", "18", "bob", "doc", "1", "", "/var/spool/cups/d00018-001"}, kPdfPpd},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        ProcessResult result = runFilter(c.argv, tmp, c.ppd);
        EXPECT_EQ(result.exitStatus, 0) << result.stderrData;
        EXPECT_TRUE(result.stdoutData.empty());
        const std::vector<std::string> messages = logMessages(result);
        // The first two lines have a fixed order, so they are checked by position and not by
        // search.
        ASSERT_GE(messages.size(), 2u);
        EXPECT_EQ(messages[0], "[Info] App started");
        EXPECT_EQ(messages[1], "[Info] Log level set to 0");
        const std::string count = std::to_string(c.argv.size());
        EXPECT_TRUE(hasMessage(messages, "[Debug] Received " + count + " arguments"));
        // One Arg line per argument, numbered from 0 and including argv[0]: 6 lines for the first
        // case and 7 for the second.
        EXPECT_EQ(countPrefix(messages, "[Debug] Arg "), static_cast<int>(c.argv.size()));
        for (size_t i = 0; i < c.argv.size(); ++i) {
            EXPECT_TRUE(hasMessage(messages, "[Debug] Arg " + std::to_string(i) + ": " + c.argv[i]))
                << i;
        }
        EXPECT_TRUE(hasMessage(messages, "[Info] Start create print job"));
        EXPECT_TRUE(hasMessage(messages, "[Info] Reading PPD file: " + c.ppd));
        EXPECT_EQ(messages.back(), "[Info] App finished");
        // The raw lines are read again here because logMessages drops the timestamps this loop
        // checks.
        for (const std::string& line :
             qvtest::splitLines(qvtest::readFile(result.tmpFile("qv_rastertogdi.log")))) {
            if (line.empty()) {
                continue;  // a message that ends in its own line feed leaves an empty line
            }
            EXPECT_TRUE(std::regex_match(
                line, std::regex(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] \[\w+\] .*)")))
                << line;
        }
    }
}

TEST(FilterEntry, BadNumbersAndAMissingPpdAreLoggedNotFatal) {
    TempDir tmp;
    // The copies value "lots", Zoom=big and an empty PagesPerSide are each logged once as errors,
    // and the run still exits with 0.
    ProcessResult result =
        runFilter({"queue", "1", "u", "t", "lots", "Zoom=big PagesPerSide="}, tmp);
    EXPECT_EQ(result.exitStatus, 0) << result.stderrData;
    std::vector<std::string> messages = logMessages(result);
    EXPECT_EQ(countPrefix(messages, "[Error] Copies argument 'lots' is not a number"), 1);
    EXPECT_EQ(countPrefix(messages, "[Error] Option Zoom: value 'big' is not a number"), 1);
    EXPECT_EQ(countPrefix(messages, "[Error] Option PagesPerSide: value '' is not a number"), 1);
    EXPECT_EQ(messages.back(), "[Info] App finished");

    TempDir tmp2;
    // The variable is unset here, not empty.
    result = runFilter({"queue", "1", "u", "t", "1", ""}, tmp2, std::nullopt);
    EXPECT_EQ(result.exitStatus, 0);
    messages = logMessages(result);
    EXPECT_TRUE(hasMessage(messages, "[Warning] PPD environment variable not set"));
    EXPECT_EQ(messages.back(), "[Info] App finished");
}

TEST(FilterEntry, PlantedLinksInTmpAreNotFollowed) {
    TempDir tmp;
    TempDir outside;
    qvtest::writeFile(outside.file("victim"), "precious");
    // Both fixed names point at one outside file; after the run, "precious" must still be there,
    // so neither link was followed.
    ASSERT_EQ(::symlink(outside.file("victim").c_str(), tmp.file("qv_rastertogdi.log").c_str()), 0);
    ASSERT_EQ(::symlink(outside.file("victim").c_str(), tmp.file("qv_rastertogdi.prn").c_str()), 0);
    ProcessResult result = runFilter({"queue", "1", "u", "t", "1", ""}, tmp);
    // Without a private /tmp the filter writes to the real /tmp, which holds none of these links,
    // so the run proves nothing.
    if (!result.privateTmpUsed) {
        GTEST_SKIP() << "no private /tmp for the filter (mount namespaces unavailable)";
    }
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(qvtest::readFile(outside.file("victim")), "precious");
    // The log goes to standard error instead, including the print-data warning.
    EXPECT_EQ(result.stderrData.rfind("Failed to open log file: /tmp/qv_rastertogdi.log\n", 0), 0u)
        << result.stderrData;
    EXPECT_NE(result.stderrData.find("[Warning] Failed to open print data file: "
                                     "/tmp/qv_rastertogdi.prn"),
              std::string::npos);
    EXPECT_NE(result.stderrData.find("[Info] App finished"), std::string::npos);
}

TEST(ShippedPpdConformance, CupstestppdFindsNoFailure) {
    if (::access("/usr/bin/cupstestppd", X_OK) != 0) {
        GTEST_SKIP() << "cupstestppd is not installed (scripts/setup.sh installs it)";
    }
    // A root holding the filter where the spooler would look for it.
    TempDir root;
    const std::string filterDir = root.path() + "/usr/lib/cups/filter";
    // cupstestppd -R looks for the PPD's filter under this root, so the built filter is linked in
    // at the standard filter path.
    ASSERT_EQ(::system(("mkdir -p " + filterDir).c_str()), 0);
    ASSERT_EQ(::symlink(QV_FILTER_PATH, (filterDir + "/qv_rastertogdi").c_str()), 0);
    // Every model the install ships: the raster one and the one taking PDF.
    for (const char* name : {"qv_rastertogdi.ppd", "qv_rastertogdi-pdf.ppd"}) {
        const std::string ppd = std::string(QV_SOURCE_DIR) + "/ppd/" + name;
        ProcessResult result =
            qvtest::runProcess("cupstestppd", {"cupstestppd", "-R", root.path(), ppd});
        EXPECT_EQ(result.exitStatus, 0) << name << "\n" << result.stdoutData << result.stderrData;
        // Both conditions must hold: no FAIL line anywhere, and a PASS verdict for the file.
        EXPECT_EQ(result.stdoutData.find("FAIL"), std::string::npos) << result.stdoutData;
        EXPECT_NE(result.stdoutData.find(": PASS"), std::string::npos) << result.stdoutData;
    }
}
