/*
 * Provides the configuration as a lazily built singleton: the first call to instance() builds it
 * and reads the fixed configuration file once, and later calls return the same object. Only the
 * log level is taken from the file.
 */
#include "common/AppConfig.h"

#include <fstream>

AppConfig& AppConfig::instance() {
    // A missing file is ignored, so logLevel keeps its default.
    static AppConfig config = [] {
        AppConfig fresh;
        fresh.readConfigFile(kConfigFilePath);
        return fresh;
    }();
    return config;
}

bool AppConfig::readConfigFile(const std::string& path) {
    std::ifstream file(path);
    if (!file.is_open()) {
        return false;
    }
    static const std::string kKey = "LogLevel=";
    static const struct {
        const char* word;
        LogLevel level;
    } kLevels[] = {{"Debug", LogLevel::Debug},
                   {"Info", LogLevel::Info},
                   {"Warning", LogLevel::Warning},
                   {"Error", LogLevel::Error},
                   {"Off", LogLevel::Off}};
    std::string line;
    while (std::getline(file, line)) {
        // Matching starts at the first character, so leading blanks or a key in another letter
        // case do not count.
        if (line.empty() || line[0] == '#' || line.compare(0, kKey.size(), kKey) != 0) {
            continue;
        }
        const std::string value = line.substr(kKey.size());
        for (const auto& entry : kLevels) {
            // The value is compared whole and case-sensitively, so "Debug " with a trailing blank
            // is ignored; when several lines match, the last one wins.
            if (value == entry.word) {
                logLevel = entry.level;
            }
        }
    }
    // True even when no line matched.
    return true;
}
