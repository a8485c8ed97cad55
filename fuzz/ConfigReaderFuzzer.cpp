// Fuzzes the configuration reader with whole files: it must always come back
// with one of the five levels, and with the level of the last valid line.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/AppConfig.h"
#include "fuzz/FuzzSupport.h"

namespace {

using qvfuzz::check;

// The level the last exact "LogLevel=<word>" line names, or the starting one.
LogLevel expectedLevel(const std::string& text, LogLevel start) {
    static const std::pair<const char*, LogLevel> kWords[] = {{"Debug", LogLevel::Debug},
                                                              {"Info", LogLevel::Info},
                                                              {"Warning", LogLevel::Warning},
                                                              {"Error", LogLevel::Error},
                                                              {"Off", LogLevel::Off}};
    LogLevel level = start;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(begin, end - begin);
        for (const auto& [word, value] : kWords) {
            if (line == std::string("LogLevel=") + word) {
                level = value;
            }
        }
        begin = end + 1;
    }
    return level;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qvfuzz::initLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = qvfuzz::writeScratchFile("fuzz.conf", data, size);
    AppConfig config;
    config.logLevel = LogLevel::Warning;
    check(config.readConfigFile(path), "the file opens");
    const std::string text(reinterpret_cast<const char*>(data), size);
    check(config.logLevel == expectedLevel(text, LogLevel::Warning),
          "the last valid LogLevel line decides");
    return 0;
}
