/*
 * Tests AppConfig::readConfigFile, which sets logLevel only from lines written exactly as
 * LogLevel=<Name>. Matching is case-sensitive and allows no blank, carriage return or leading
 * comment sign. A later valid line overrides an earlier one, and unknown names are ignored. A file
 * with no valid line leaves the default Debug.
 */
#include <gtest/gtest.h>

#include "common/AppConfig.h"
#include "tests/support/TestSupport.h"

TEST(AppConfig, LogLevelLinesAreExactAndTheLastValidOneWins) {
    struct Case {
        const char* what;
        std::string text;
        LogLevel expected;
    } cases[] = {
        {"each word", "LogLevel=Warning\n", LogLevel::Warning},
        {"off", "LogLevel=Off\n", LogLevel::Off},
        {"no newline at the end", "LogLevel=Error", LogLevel::Error},
        {"lower case", "LogLevel=info\n", LogLevel::Debug},
        {"blank after equals", "LogLevel= Info\n", LogLevel::Debug},
        {"trailing blank", "LogLevel=Info \n", LogLevel::Debug},
        {"carriage return", "LogLevel=Info\r\n", LogLevel::Debug},
        {"leading blank", " LogLevel=Info\n", LogLevel::Debug},
        {"comment", "#LogLevel=Error\n", LogLevel::Debug},
        {"last valid wins", "LogLevel=Error\nLogLevel=Info\nLogLevel=Loud\n", LogLevel::Info},
        {"other keys", "Level=Error\nlogLevel=Error\n\n", LogLevel::Debug},
        {"empty", "", LogLevel::Debug},
    };
    // Each case gets a fresh file and a fresh AppConfig, so every case starts from the default
    // level, Debug.
    for (const Case& c : cases) {
        qvtest::TempDir dir;
        qvtest::writeFile(dir.file("qv.conf"), c.text);
        AppConfig config;
        // Reading succeeds even when no line is valid; only the resulting level shows which line
        // was taken.
        EXPECT_TRUE(config.readConfigFile(dir.file("qv.conf")));
        EXPECT_EQ(config.logLevel, c.expected) << c.what;
    }
}

TEST(AppConfig, AMissingFileKeepsTheLevel) {
    AppConfig config;
    EXPECT_EQ(config.logLevel, LogLevel::Debug);
    // A non-default level shows that a file that cannot be opened reports false and leaves the
    // level as it was.
    config.logLevel = LogLevel::Warning;
    EXPECT_FALSE(config.readConfigFile("/nonexistent/qv_rastertogdi.conf"));
    EXPECT_EQ(config.logLevel, LogLevel::Warning);
}
