/*
 * Tests the Logger singleton through LogCapture, which sets the logger's level and log file for
 * one test. Messages below the level are dropped, and each line gets a local timestamp and a level
 * tag. Message text is cut at 511 characters, and setting a path empties the file. Print data is
 * copied raw into its own file only at Debug, and a log path that cannot be opened sends lines to
 * standard error.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "common/Logger.h"
#include "tests/support/TestSupport.h"

using qvtest::LogCapture;
using qvtest::TempDir;

namespace {

// Calls the va_list overload of log directly, so a level with no named value can be passed.
void logAt(LogLevel level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Logger::instance().log(level, format, args);
    va_end(args);
}

}  // namespace

TEST(Logger, WritesMessagesAtOrAboveItsLevel) {
    const LogLevel levels[] = {LogLevel::Debug, LogLevel::Info, LogLevel::Warning, LogLevel::Error,
                               LogLevel::Off};
    for (LogLevel loggerLevel : levels) {
        LogCapture log(loggerLevel);
        Logger& logger = Logger::instance();
        logger.debug("d");
        logger.info("i");
        logger.warning("w");
        logger.error("e");
        std::vector<std::string> expected;
        const char* all[] = {"[Debug] d", "[Info] i", "[Warning] w", "[Error] e"};
        // all[] is in level order, so a logger at level n expects messages n through 3; Info, for
        // example, expects the last three.
        for (int level = toInt(loggerLevel); level < 4; ++level) {
            expected.push_back(all[level]);
        }
        EXPECT_EQ(log.messages(), expected) << "level " << static_cast<int>(loggerLevel);
    }
}

TEST(Logger, LinesCarryALocalTimestampAndTheLevelTag) {
    LogCapture log(LogLevel::Debug);
    Logger::instance().info("App started %d %s", 7, "x");
    // Level 9 has no tag, so its line holds only the timestamp and the text.
    logAt(static_cast<LogLevel>(9), "untagged");
    const std::vector<std::string> lines = qvtest::splitLines(log.contents());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(
        lines[0],
        std::regex(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] \[Info\] App started 7 x)")))
        << lines[0];
    EXPECT_EQ(qvtest::stripTimestamp(lines[1]), "untagged");
    EXPECT_EQ(log.contents().back(), '\n');
}

TEST(Logger, LongMessagesAreCutAt511Characters) {
    LogCapture log(LogLevel::Debug);
    const std::string longText(700, 'x');
    Logger::instance().error("%s", longText.c_str());
    const std::vector<std::string> messages = log.messages();
    ASSERT_EQ(messages.size(), 1u);
    // The 511-character limit applies to the message text, and the level prefix comes on top of
    // it.
    EXPECT_EQ(messages[0], "[Error] " + std::string(511, 'x'));
}

TEST(Logger, SettingThePathStartsAFreshLog) {
    LogCapture log(LogLevel::Debug);
    Logger::instance().info("first run");
    // Setting the path of the file already in use empties it, so the first line is gone.
    Logger::instance().setLogFilePath(log.path());
    Logger::instance().info("second run");
    EXPECT_EQ(log.messages(), std::vector<std::string>{"[Info] second run"});
}

TEST(Logger, PrintDataIsCopiedOnlyAtDebugLevel) {
    TempDir dir;
    const std::string prn = dir.file("print.prn");
    {
        LogCapture log(LogLevel::Debug);
        qvtest::writeFile(prn, "stale");
        // Setting the path empties the stale file. Later writes append raw bytes with the embedded
        // NUL kept: 14 + 2 = 16.
        Logger::instance().setPrintDataPath(prn);
        EXPECT_EQ(qvtest::readFile(prn), "");
        Logger::instance().logPrintData("\x1b%-12345X@PJL\n", 14);
        Logger::instance().logPrintData("\0\1", 2);
        EXPECT_EQ(qvtest::readFile(prn), std::string("\x1b%-12345X@PJL\n\0\1", 16));
    }
    {
        LogCapture log(LogLevel::Info);
        // At Info nothing is written, and the file ends empty.
        Logger::instance().setPrintDataPath(prn);
        Logger::instance().logPrintData("data", 4);
        EXPECT_EQ(qvtest::readFile(prn), "");
    }
}

TEST(Logger, AnUnusablePrintDataPathIsReportedAndDataDropped) {
    TempDir dir;
    LogCapture log(LogLevel::Debug);
    const std::string path = dir.file("missing-dir/print.prn");
    Logger::instance().setPrintDataPath(path);
    Logger::instance().logPrintData("data", 4);
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"[Warning] Failed to open print data file: " + path});
}

TEST(Logger, AnUnusableLogPathSendsLinesToStandardError) {
    TempDir dir;
    qvtest::writeFile(dir.file("victim"), "precious");
    // A log path that is a symbolic link is refused, just like a path in a missing directory. The
    // failure message and every later line go to standard error, and the link's target keeps its
    // contents.
    ASSERT_EQ(::symlink(dir.file("victim").c_str(), dir.file("log").c_str()), 0);
    for (const std::string& path : {dir.file("log"), dir.file("missing-dir/log")}) {
        LogCapture log(LogLevel::Info);
        testing::internal::CaptureStderr();
        Logger::instance().setLogFilePath(path);
        Logger::instance().info("to stderr");
        const std::string stderrText = testing::internal::GetCapturedStderr();
        EXPECT_EQ(stderrText.rfind("Failed to open log file: " + path + "\n", 0), 0u) << stderrText;
        const std::vector<std::string> lines = qvtest::splitLines(stderrText);
        ASSERT_EQ(lines.size(), 2u) << stderrText;
        EXPECT_EQ(qvtest::stripTimestamp(lines[1]), "[Info] to stderr");
    }
    EXPECT_EQ(qvtest::readFile(dir.file("victim")), "precious");
}
