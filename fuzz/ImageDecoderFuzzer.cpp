// Fuzzes the application's own JPEG and PNG readers with whole files: each
// must come back, and a picture it accepts must be as large as it says, with
// no side above the limit it was given.

#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "printerapp/documents/JpegFilter.h"
#include "printerapp/documents/PngFilter.h"

namespace {

using qvfuzz::check;

// Small limits keep each input fast; the readers check them before decoding.
constexpr int kMaxSide = 4096;
constexpr size_t kMaxBytes = 16 * 1024 * 1024;

void checkPicture(const GrayPicture& picture) {
    check(picture.width > 0 && picture.height > 0, "an accepted picture has pixels");
    check(picture.width <= kMaxSide && picture.height <= kMaxSide, "a side within the limit");
    check(picture.pixels.size() == static_cast<size_t>(picture.width) * picture.height,
          "one gray byte a pixel");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = qvfuzz::scratchDir() + "/picture";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    std::string error;
    GrayPicture jpeg;
    if (JpegFilter::decode(path, kMaxSide, kMaxBytes, jpeg, error)) checkPicture(jpeg);
    GrayPicture png;
    if (PngFilter::decode(path, kMaxSide, kMaxBytes, png, error)) checkPicture(png);
    return 0;
}
