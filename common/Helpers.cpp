/*
 * Small string, comparison, unit-conversion and environment helpers.
 */
#include "common/Helpers.h"

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdlib>

std::string strToUpper(const std::string& text) {
    std::string upper = text;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return upper;
}

bool isEqual(float a, float b, float epsilon) {
    return std::fabs(a - b) < epsilon;
}

bool isEqual(int a, int b, int tolerance) {
    // The difference is taken in long long, so extremes such as INT_MIN - INT_MAX cannot overflow.
    long long difference = static_cast<long long>(a) - static_cast<long long>(b);
    return std::llabs(difference) <= tolerance;
}

int pixelToMm(float pixels, int dpi) {
    // A non-positive dpi gives 0 rather than a division by zero.
    if (dpi <= 0) {
        return 0;
    }
    float inches = pixels / static_cast<float>(dpi);
    // Example: 300 pixels at 600 dpi is 0.5 inch, which is 12.7 mm and rounds to 13.
    return static_cast<int>(std::round(static_cast<double>(inches) * 25.4));
}

int pixelToMm(int pixels, int dpi) {
    return pixelToMm(static_cast<float>(pixels), dpi);
}

std::string tempDir() {
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        const char* value = std::getenv(name);
        // Empty values are skipped, and so are paths that access reports as not writable for the
        // real user.
        if (value != nullptr && *value != '\0' && ::access(value, W_OK) == 0) {
            return value;
        }
    }
    return "/tmp";
}
