/*
 * Finds a PostScript document's first page size in points from its text alone. postScriptPageSize
 * reads up to kMaxHeadBytes and looks for a %%DocumentMedia line before the first %%Page: line. If
 * its value is (atend), the value is taken from after the last %%Trailer in the final
 * kMaxTailBytes instead. When that gives no sensible size, the head before the first showpage is
 * searched for /PageSize arrays passed to setpagedevice, and the last one found is used. Each size
 * must pass sensible.
 */
#include "printerapp/documents/PostScriptMedia.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

// A file shorter than the limit, or a short read, yields a shorter string.
std::string readHead(FILE* file) {
    std::string text(PostScriptMediaLimits::kMaxHeadBytes, '\0');
    text.resize(std::fread(&text[0], 1, text.size(), file));
    return text;
}

// Returns the last kMaxTailBytes, or the whole file when it is smaller; empty when seeking fails
// or the file is empty. For a 40000-byte file, start is 40000 - 32768 = 7232.
std::string readTail(FILE* file) {
    if (std::fseek(file, 0, SEEK_END) != 0) return "";
    const long size = std::ftell(file);
    const long start = size - static_cast<long>(PostScriptMediaLimits::kMaxTailBytes);
    if (size <= 0 || std::fseek(file, start > 0 ? start : 0, SEEK_SET) != 0) return "";
    std::string text(PostScriptMediaLimits::kMaxTailBytes, '\0');
    text.resize(std::fread(&text[0], 1, text.size(), file));
    return text;
}

// Both sides, in points, must lie in [1, kMaxPagePoints].
bool sensible(double width, double height) {
    return width >= 1 && height >= 1 && width <= PostScriptMediaLimits::kMaxPagePoints &&
           height <= PostScriptMediaLimits::kMaxPagePoints;
}

// Two numbers at `at`, skipping blanks; `end` is left after them.
bool twoNumbers(const char* at, double& first, double& second, const char** end) {
    // strtod skips leading whitespace itself; when it consumes nothing, the number is missing.
    char* after = nullptr;
    first = std::strtod(at, &after);
    if (after == at) return false;
    const char* next = after;
    second = std::strtod(next, &after);
    if (after == next) return false;
    if (end) *end = after;
    return true;
}

// The value of the first line starting with `comment` in text[0, limit).
bool commentValue(const std::string& text, size_t limit, const char* comment, std::string& value) {
    for (size_t at = text.find(comment); at != std::string::npos && at < limit;
         at = text.find(comment, at + 1)) {
        // Only a match at the start of the text or of a line counts, so the comment text appearing
        // mid-line is skipped.
        if (at != 0 && text[at - 1] != '\n' && text[at - 1] != '\r') continue;
        const size_t start = at + std::strlen(comment);
        const size_t end = text.find_first_of("\r\n", start);
        // The value runs to the end of the line, or to the end of the text when no newline
        // follows. The blank after the colon is kept; documentMedia skips it.
        value = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        return true;
    }
    return false;
}

// "%%DocumentMedia: name width height weight colour type": the first medium.
bool documentMedia(const std::string& value, double& width, double& height) {
    size_t at = value.find_first_not_of(" \t");
    if (at == std::string::npos) return false;
    // A parenthesised name may contain blanks, so the scan skips to its closing parenthesis;
    // otherwise the name ends at the next blank. In "(A4 paper) 595 842 75 white ()", the numbers
    // read are 595 and 842.
    if (value[at] == '(') {
        at = value.find(')', at);
        if (at == std::string::npos) return false;
        ++at;
    } else {
        at = value.find_first_of(" \t", at);
        if (at == std::string::npos) return false;
    }
    double w = 0, h = 0;
    if (!twoNumbers(value.c_str() + at, w, h, nullptr) || !sensible(w, h)) return false;
    width = w;
    height = h;
    return true;
}

// The last `/PageSize [w h]` handed to setpagedevice in text[0, limit).
bool prologPageSize(const std::string& text, size_t limit, double& width, double& height) {
    // How far after the array the dictionary may end and be set.
    constexpr size_t kSetWithin = 256;
    bool found = false;
    for (size_t at = text.find("/PageSize"); at != std::string::npos && at < limit;
         at = text.find("/PageSize", at + 1)) {
        // at + 9 is just past the nine characters of "/PageSize".
        const size_t open = text.find_first_not_of(" \t\r\n", at + 9);
        if (open == std::string::npos || text[open] != '[') continue;
        double w = 0, h = 0;
        const char* end = nullptr;
        if (!twoNumbers(text.c_str() + open + 1, w, h, &end)) continue;
        const size_t close = text.find_first_not_of(" \t\r\n", end - text.c_str());
        if (close == std::string::npos || text[close] != ']') continue;
        const size_t set = text.find("setpagedevice", close);
        const size_t dictionaryEnd = text.find(">>", close);
        // The array counts only when setpagedevice follows within kSetWithin bytes of the closing
        // bracket and a >> comes before it. A later match replaces an earlier one.
        if (set == std::string::npos || set - close > kSetWithin || dictionaryEnd > set) continue;
        if (!sensible(w, h)) continue;
        width = w;
        height = h;
        found = true;
    }
    return found;
}

}  // namespace

bool postScriptPageSize(const std::string& path, double& widthPoints, double& heightPoints) {
    File file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) return false;
    const std::string head = readHead(file.get());
    // The newline is part of the search, so only a %%Page: that begins a line ends the area
    // searched for the comment.
    size_t firstPage = head.find("\n%%Page:");
    if (firstPage == std::string::npos) firstPage = head.size();
    std::string media;
    if (commentValue(head, firstPage, "%%DocumentMedia:", media)) {
        // With (atend), the head's value is dropped even when the trailer has none; the prolog
        // search below then decides.
        if (media.find("(atend)") != std::string::npos) {
            const std::string tail = readTail(file.get());
            const size_t trailer = tail.rfind("%%Trailer");
            media.clear();
            if (trailer != std::string::npos) {
                commentValue(tail.substr(trailer), std::string::npos, "%%DocumentMedia:", media);
            }
        }
        if (documentMedia(media, widthPoints, heightPoints)) return true;
    }
    // Prolog search, used when no %%DocumentMedia gives a sensible size.
    size_t firstShowpage = head.find("showpage");
    if (firstShowpage == std::string::npos) firstShowpage = head.size();
    return prologPageSize(head, firstShowpage, widthPoints, heightPoints);
}
