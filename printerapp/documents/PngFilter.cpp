/*
 * Decodes a PNG file into an 8-bit gray picture for printing. decode opens the file and walks its
 * chunks for a pHYs resolution, then rewinds it for libpng's simplified reader. begin_read gives
 * the size, which is checked against maxSide and maxBytes before finish_read decodes to gray over
 * white. The two resolutions then go to the picture's setResolution, which may still refuse the
 * picture. print is the MIME filter entry, passing decode to printPicture together with the app's
 * settings.
 */
#include "printerapp/documents/PngFilter.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "printerapp/documents/PictureFile.h"
#include "printerapp/driver/AppSettings.h"

namespace PngFilter {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr double kMetresPerInch = 0.0254;

uint32_t bigEndian32(const uint8_t* bytes) {
    return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) |
           bytes[3];
}

// The pixels per metre of the pHYs chunk, when the file has one in metres.
// libpng's simplified reader does not report it; the chunk list before the
// image data is walked here, each length checked against the file.
bool readPhysicalSize(std::FILE* file, uint32_t& xPerMetre, uint32_t& yPerMetre) {
    uint8_t signature[8];
    if (std::fread(signature, 1, sizeof(signature), file) != sizeof(signature) ||
        std::memcmp(signature, kSignature, sizeof(signature)) != 0) {
        return false;
    }
    uint8_t chunk[8];
    // Each chunk starts with a 4-byte big-endian length and a 4-byte type. Reaching IDAT or IEND
    // means no pHYs comes before the image, and a short read also ends the walk with false.
    while (std::fread(chunk, 1, sizeof(chunk), file) == sizeof(chunk)) {
        const uint32_t length = bigEndian32(chunk);
        if (std::memcmp(chunk + 4, "IDAT", 4) == 0 || std::memcmp(chunk + 4, "IEND", 4) == 0) {
            return false;
        }
        if (std::memcmp(chunk + 4, "pHYs", 4) == 0) {
            uint8_t data[9];
            // pHYs holds two 4-byte counts and one unit byte. Only unit 1 (metres) with both
            // counts non-zero gives true.
            if (length != sizeof(data) || std::fread(data, 1, sizeof(data), file) != sizeof(data)) {
                return false;
            }
            xPerMetre = bigEndian32(data);
            yPerMetre = bigEndian32(data + 4);
            return data[8] == 1 && xPerMetre > 0 && yPerMetre > 0;
        }
        // The chunk's data and its CRC.
        if (length > 0x7fffffffu || std::fseek(file, long(length) + 4, SEEK_CUR) != 0) {
            return false;
        }
    }
    return false;
}

// Per metre to per inch, rounded: 2835 per metre gives 2835 * 0.0254 + 0.5 = 72.509, so 72 ppi. A
// result below 1 or above GrayPicture::kMaxPpi gives 0, the same as having no pHYs.
int ppiOf(uint32_t perMetre) {
    const double ppi = perMetre * kMetresPerInch + 0.5;
    return ppi >= 1 && ppi <= GrayPicture::kMaxPpi ? static_cast<int>(ppi) : 0;
}

// Lets unique_ptr release libpng's read state on every early return from decode.
struct ImageCloser {
    void operator()(png_image* image) const { png_image_free(image); }
};

}  // namespace

bool decode(const std::string& path, int maxSide, size_t maxBytes, Picture& picture,
            std::string& error) {
    PictureFile file;
    if (!file.open(path, "PNG", error)) return false;
    uint32_t xPerMetre = 0, yPerMetre = 0;
    const bool hasSize = readPhysicalSize(file.get(), xPerMetre, yPerMetre);
    // The chunk walk moved the file position, so it goes back to the start before libpng reads the
    // signature again.
    std::rewind(file.get());

    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    std::unique_ptr<png_image, ImageCloser> reading(&image);
    if (!png_image_begin_read_from_stdio(&image, file.get())) {
        error = std::string("The PNG file cannot be read: ") + image.message;
        return false;
    }
    // Gray output is one byte per pixel, so width * height, formed in size_t, is the decoded size
    // compared with maxBytes.
    if (image.width < 1 || image.height < 1 || image.width > unsigned(maxSide) ||
        image.height > unsigned(maxSide) || size_t(image.width) * image.height > maxBytes) {
        error = "The PNG picture of " + std::to_string(image.width) + " x " +
                std::to_string(image.height) + " pixels is larger than the " +
                std::to_string(maxSide) + " pixels a side the printer takes";
        return false;
    }
    image.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> decoded(PNG_IMAGE_SIZE(image));
    // Transparent parts print as paper.
    const png_color white = {255, 255, 255};
    // Row stride 0 means packed rows of width bytes, matching the size of the decoded vector.
    if (!png_image_finish_read(&image, &white, decoded.data(), 0, nullptr)) {
        error = std::string("The PNG file is damaged: ") + image.message;
        return false;
    }
    // Frees libpng's state as soon as decoding is done, before the picture is filled in.
    reading.reset();

    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.pixels = std::move(decoded);
    // Without a usable pHYs both values are 0, and setResolution decides what that means.
    const int xPpi = hasSize ? ppiOf(xPerMetre) : 0;
    const int yPpi = hasSize ? ppiOf(yPerMetre) : 0;
    if (!picture.setResolution(xPpi, yPpi, maxSide, maxBytes)) {
        error = "The PNG picture is too large at " + std::to_string(std::max(xPpi, yPpi)) +
                " pixels per inch";
        return false;
    }
    return true;
}

bool print(pappl_job_t* job, pappl_device_t* device, void* data) {
    // data must be the AppSettings the filter was registered with.
    return printPicture(job, device, *static_cast<AppSettings*>(data), decode);
}

}  // namespace PngFilter
