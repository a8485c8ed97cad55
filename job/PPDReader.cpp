/*
 * Scans a PPD file line by line and keeps only a few kinds of entry. Custom-size limit comments go
 * straight into the process-wide min and max tables, "*cupsFilter" lines become options that hold
 * the whole line, "*HWMargins" sets the reader's margin, and each "*OpenUI" block becomes one
 * Option with its default and choices. init checks the PPD environment variable, the file type and
 * the file size before handing the stream to read, which loops over lines and dispatches to the
 * private readers. readOptionBlock consumes lines from the same stream up to "*CloseUI", so those
 * lines never reach read's own checks.
 */
#include "job/PPDReader.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <vector>

#include "common/Logger.h"
#include "common/NumberParser.h"
#include "job/MediaTables.h"

namespace {

// One recognised limit comment: the line prefix, the name for the log, and the table row that the
// parsed width and height overwrite.
struct CustomSizeLimitLine {
    const char* keyword;
    const char* name;  // for the log line
    std::map<PaperSource, PageArea>* table;
    PaperSource source;
};

// Only the manual feeder and tray 1 have limit lines; other sources keep whatever rows the tables
// start with. A repeated line overwrites the earlier value.
const CustomSizeLimitLine kCustomSizeLimitLines[] = {
    {"*%Manual_Tray_MinCustomPageSize", "Manual_Tray_MinCustomPageSize", &gMinCustomPageAreaTable,
     PaperSource::Manual},
    {"*%Manual_Tray_MaxCustomPageSize", "Manual_Tray_MaxCustomPageSize", &gMaxCustomPageAreaTable,
     PaperSource::Manual},
    {"*%Tray_1_MinCustomPageSize", "Tray_1_MinCustomPageSize", &gMinCustomPageAreaTable,
     PaperSource::Tray1},
    {"*%Tray_1_MaxCustomPageSize", "Tray_1_MaxCustomPageSize", &gMaxCustomPageAreaTable,
     PaperSource::Tray1},
};

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Strips blanks from both ends; an empty or all-blank text gives an empty string.
std::string trim(const std::string& text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && isBlank(text[first])) {
        ++first;
    }
    while (last > first && isBlank(text[last - 1])) {
        --last;
    }
    return text.substr(first, last - first);
}

// The value part of a "*Keyword: value" line: the text after the first colon,
// or after the first space when the line has no colon.
std::string valueOf(const std::string& line) {
    size_t separator = line.find(':');
    if (separator == std::string::npos) {
        separator = line.find(' ');
    }
    return separator == std::string::npos ? std::string() : trim(line.substr(separator + 1));
}

// Splits on runs of blanks, so leading, trailing and doubled blanks produce no empty words; "  10
// 20 " gives two words.
std::vector<std::string> splitBlanks(const std::string& text) {
    std::vector<std::string> words;
    size_t position = 0;
    while (position < text.size()) {
        while (position < text.size() && isBlank(text[position])) {
            ++position;
        }
        size_t end = position;
        while (end < text.size() && !isBlank(text[end])) {
            ++end;
        }
        if (end > position) {
            words.push_back(text.substr(position, end - position));
        }
        position = end;
    }
    return words;
}

// A keyword ends at its translation ("/") or at the colon before its value.
std::string keywordAt(const std::string& line, size_t start) {
    if (start >= line.size()) {
        return {};
    }
    // Without a "/" or ":" the rest of the line is the keyword; for example, "*PageSize A4" read
    // from position 10 gives "A4".
    const size_t end = line.find_first_of("/:", start);
    return trim(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
}

// Every line ends at a line feed; a carriage return before it (a file with
// CR LF line ends) is not part of the line.
bool readLine(std::istream& in, std::string& line) {
    if (!std::getline(in, line)) {
        return false;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return true;
}

}  // namespace

// Each check returns early with a warning and leaves options and margin as they were. stat runs
// before the open, so a directory or a file over kMaxFileBytes is refused without reading it.
void PPDReader::init() {
    Logger& logger = Logger::instance();
    logger.info("Start read PPD file");
    const char* path = std::getenv("PPD");
    if (path == nullptr || *path == '\0') {
        logger.warning("PPD environment variable not set");
        return;
    }
    struct stat status = {};
    if (::stat(path, &status) != 0 || !S_ISREG(status.st_mode)) {
        logger.warning("Failed to open PPD file: %s", path);
        return;
    }
    if (status.st_size > kMaxFileBytes) {
        logger.warning("Failed to open PPD file: %s (larger than %lld bytes)", path, kMaxFileBytes);
        return;
    }
    std::ifstream file(path);
    if (!file.is_open()) {
        logger.warning("Failed to open PPD file: %s", path);
        return;
    }
    logger.info("Reading PPD file: %s", path);
    read(file);
}

// Appends to options and never clears them, so reading a second stream adds its entries after the
// first one's.
void PPDReader::read(std::istream& in) {
    std::string line;
    while (readLine(in, line)) {
        // The limit check must come before the "*%" skip, because every limit keyword begins with
        // "*%".
        if (readCustomSizeLimit(line) || startsWith(line, "*%")) {
            continue;
        }
        if (startsWith(line, "*cupsFilter")) {
            options.emplace_back("cupsFilter", line);
        } else if (startsWith(line, "*HWMargins")) {
            readHardwareMargins(line);
        } else if (line.find("*OpenUI") != std::string::npos) {
            readOptionBlock(in, line);
        }
    }
}

// Returns true for any line that starts with a limit keyword, even a malformed one, so read skips
// that line instead of checking it further.
bool PPDReader::readCustomSizeLimit(const std::string& line) {
    for (const CustomSizeLimitLine& limit : kCustomSizeLimitLines) {
        if (!startsWith(line, limit.keyword)) {
            continue;
        }
        Logger& logger = Logger::instance();
        const std::vector<std::string> numbers = splitBlanks(valueOf(line));
        if (numbers.size() != 2) {
            logger.error("PPD line %s needs a width and a height in mm: '%s'; line ignored",
                         limit.keyword, line.c_str());
            return true;
        }
        int32_t pixels[2] = {};
        for (size_t i = 0; i < 2; ++i) {
            double millimetres = 0;
            ParseResult result =
                parseReal(numbers[i], kMinCustomSizeMm, kMaxCustomSizeMm, millimetres);
            if (result != ParseResult::Ok) {
                logger.error("PPD line %s: '%s' is %s (allowed %g to %g mm); line ignored",
                             limit.keyword, numbers[i].c_str(), describe(result), kMinCustomSizeMm,
                             kMaxCustomSizeMm);
                return true;
            }
            // Single-precision product, double-precision quotient, truncated.
            const float product = static_cast<float>(millimetres) * 600.0f;
            // For example, 210 mm gives 126000 as a float, then 126000 / 25.4 = 4960.63, which is
            // truncated to 4960 pixels.
            pixels[i] = static_cast<int32_t>(static_cast<double>(product) / 25.4);
        }
        (*limit.table)[limit.source] = PageArea{pixels[0], pixels[1]};
        logger.debug("Parsed %s: %d, %d", limit.name, pixels[0], pixels[1]);
        return true;
    }
    return false;
}

// The margin changes only when all four numbers parse; one bad value leaves every side as before.
void PPDReader::readHardwareMargins(const std::string& line) {
    Logger& logger = Logger::instance();
    const std::vector<std::string> numbers = splitBlanks(valueOf(line));
    if (numbers.size() != 4) {
        logger.error("PPD line *HWMargins needs four numbers in points: '%s'; line ignored",
                     line.c_str());
        return;
    }
    int32_t pixels[4] = {};
    // Each value is converted as whole points times 600 / 72, truncated: 12.9 pt gives 12 * 600 /
    // 72 = 100 pixels.
    for (size_t i = 0; i < 4; ++i) {
        double points = 0;
        ParseResult result = parseReal(numbers[i], 0.0, kMaxHardwareMarginPoints, points);
        if (result != ParseResult::Ok) {
            logger.error("PPD line *HWMargins: '%s' is %s (allowed 0 to %g points); line ignored",
                         numbers[i].c_str(), describe(result), kMaxHardwareMarginPoints);
            return;
        }
        // Whole points only: a fraction is dropped before the conversion.
        pixels[i] = static_cast<int32_t>(points) * 600 / 72;
    }
    // The second number is the top margin and the fourth the bottom one.
    margin.left = pixels[0];
    margin.top = pixels[1];
    margin.right = pixels[2];
    margin.bottom = pixels[3];
    logger.debug("Parsed margins from PPD: left=%d, right=%d, top=%d, bottom=%d", margin.left,
                 margin.right, margin.top, margin.bottom);
}

void PPDReader::readOptionBlock(std::istream& in, const std::string& openLine) {
    Logger& logger = Logger::instance();
    // "*OpenUI *Name/Translation: Type": the keyword follows the first space.
    const size_t space = openLine.find(' ');
    // Skips to the first non-blank after the first space and drops one leading "*", so "*OpenUI
    // *Duplex/Two-Sided: PickOne" yields the keyword "Duplex".
    size_t nameStart = space == std::string::npos ? openLine.size() : space + 1;
    while (nameStart < openLine.size() && isBlank(openLine[nameStart])) {
        ++nameStart;
    }
    if (nameStart < openLine.size() && openLine[nameStart] == '*') {
        ++nameStart;
    }
    Option option;
    option.name = keywordAt(openLine, nameStart);
    // A block with an empty keyword is still consumed up to "*CloseUI", so its lines are not
    // parsed as top-level entries, but no option is stored for it.
    if (option.name.empty()) {
        logger.warning("PPD option block without a keyword skipped: '%s'", openLine.c_str());
    } else {
        logger.debug("Found option: %s", option.name.c_str());
    }
    const std::string defaultKey = "*Default" + option.name;
    const std::string choiceKey = "*" + option.name;

    std::string line;
    // The loop ends at the first line containing "*CloseUI" or at the end of the stream; an
    // unclosed block still stores what it gathered.
    while (readLine(in, line) && line.find("*CloseUI") == std::string::npos) {
        if (option.name.empty() || startsWith(line, "*%")) {
            continue;
        }
        // The default key is matched anywhere in the line. A choice needs the exact "*Name"
        // followed by a blank, so "*DuplexX ..." is not a choice of Duplex.
        if (line.find(defaultKey) != std::string::npos) {
            option.value = valueOf(line);
            logger.debug("Default %s: %s", option.name.c_str(), option.value.c_str());
        } else if (startsWith(line, choiceKey) && line.size() > choiceKey.size() &&
                   isBlank(line[choiceKey.size()])) {
            // The choice keyword starts right after that single blank and ends at "/" or ":".
            std::string choice = keywordAt(line, choiceKey.size() + 1);
            logger.debug("Found option for %s: %s", option.name.c_str(), choice.c_str());
            option.choices.push_back(std::move(choice));
        }
    }
    if (!option.name.empty()) {
        options.push_back(std::move(option));
    }
}
