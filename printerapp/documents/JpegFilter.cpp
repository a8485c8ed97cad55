#include "printerapp/documents/JpegFilter.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
// jpeglib.h uses size_t and FILE without declaring them.
#include <jpeglib.h>
// After jpeglib.h, whose configuration says which message codes exist.
#include <jerror.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "printerapp/documents/PictureFile.h"
#include "printerapp/driver/AppSettings.h"

namespace JpegFilter {
namespace {

constexpr double kCentimetresPerInch = 2.54;

enum class Failure { None, NotJpeg, Damaged, TooManyScans, OutOfMemory };

// What libjpeg's callbacks hand back to the reading frame. Plain data only:
// the callbacks leave libjpeg by longjmp, past no destructor.
struct ErrorManager {
    jpeg_error_mgr base;  // first: libjpeg sees only this part
    std::jmp_buf jump;
    Failure failure = Failure::None;
    // Before the first row (headers, and every scan of a progressive or
    // multi-scan picture) an early end of the file is damage. A single-scan
    // Huffman picture is read while rows are asked for, a few bytes ahead:
    // there the end of the file alone means only the end marker is missing;
    // where data is, "premature end of data segment" follows.
    bool endOfFileIsDamage = true;
    char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void stop(j_common_ptr info, Failure failure) {
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    errors->failure = failure;
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// Instead of libjpeg's own handler, which ends the process.
[[noreturn]] void onError(j_common_ptr info) {
    switch (info->err->msg_code) {
        case JERR_NO_SOI:
        case JERR_INPUT_EMPTY:
            stop(info, Failure::NotJpeg);
        case JERR_NO_BACKING_STORE:
        case JERR_OUT_OF_MEMORY:
            stop(info, Failure::OutOfMemory);
        default:
            stop(info, Failure::Damaged);
    }
}

// Warnings that mean picture data is missing or wrong end the decode as
// errors do: libjpeg would fill the gap with gray and print it. The others
// (an unknown JFIF revision, stray bytes between markers) leave the picture
// whole.
void onMessage(j_common_ptr info, int level) {
    if (level >= 0) return;  // trace output
    switch (info->err->msg_code) {
        case JWRN_JPEG_EOF:
            if (reinterpret_cast<ErrorManager*>(info->err)->endOfFileIsDamage) {
                stop(info, Failure::Damaged);
            }
            break;
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
        case JWRN_MUST_RESYNC:
        case JWRN_BOGUS_PROGRESSION:
        case JWRN_NOT_SEQUENTIAL:
            stop(info, Failure::Damaged);
        default:
            break;
    }
    ++info->err->num_warnings;
}

void onProgress(j_common_ptr info) {
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number <= kMaxScans) return;
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    errors->failure = Failure::TooManyScans;
    std::longjmp(errors->jump, 1);
}

// libjpeg's decompressor with the handlers above, destroyed however the
// decode ended.
struct Decompressor {
    Decompressor() {
        std::memset(&info, 0, sizeof(info));
        info.err = jpeg_std_error(&errors.base);
        errors.base.error_exit = onError;
        errors.base.emit_message = onMessage;
        progress.progress_monitor = onProgress;
    }
    ~Decompressor() { jpeg_destroy_decompress(&info); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    jpeg_decompress_struct info;
    ErrorManager errors;
    jpeg_progress_mgr progress{};
};

enum class Outcome { Read, Failed, TooLarge, UnknownColours };

// What the reading frame found out, as plain data.
struct Facts {
    unsigned width = 0;
    unsigned height = 0;
    int components = 0;
    int xPpi = 0;
    int yPpi = 0;
};

int ppiOf(unsigned density, int unit) {
    switch (unit) {
        case 1:
            return static_cast<int>(density);
        case 2:
            return static_cast<int>(density * kCentimetresPerInch + 0.5);
        default:
            return 0;
    }
}

// CMYK pictures written by Adobe's programs, the usual kind, store 255 for
// no ink; others store the ink itself. Each ink darkens its colour, black
// all three, and the result is weighed as luminance.
void grayFromCmyk(const JSAMPLE* cmyk, uint8_t* gray, unsigned width, bool storesNoInkAs255) {
    for (unsigned x = 0; x < width; ++x, cmyk += 4) {
        unsigned paper[4];
        for (int ink = 0; ink < 4; ++ink) {
            paper[ink] = storesNoInkAs255 ? cmyk[ink] : 255u - cmyk[ink];
        }
        const unsigned red = (paper[0] * paper[3] + 127) / 255;
        const unsigned green = (paper[1] * paper[3] + 127) / 255;
        const unsigned blue = (paper[2] * paper[3] + 127) / 255;
        gray[x] = static_cast<uint8_t>((77 * red + 150 * green + 29 * blue + 128) >> 8);
    }
}

// Reads the header and, when the picture is within the limits, every row
// into `pixels`. The one frame with a setjmp: nothing in it has a destructor,
// and nothing it changes after the setjmp is read after a longjmp.
Outcome readPicture(Decompressor& decompressor, std::FILE* file, int maxSide, size_t maxBytes,
                    std::vector<uint8_t>& pixels, Facts& facts) {
    jpeg_decompress_struct& info = decompressor.info;
    if (setjmp(decompressor.errors.jump)) return Outcome::Failed;
    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = static_cast<long>(std::min<size_t>(maxBytes, LONG_MAX));
    info.progress = &decompressor.progress;
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);

    facts.width = info.image_width;
    facts.height = info.image_height;
    facts.components = info.num_components;
    if (info.image_width > unsigned(maxSide) || info.image_height > unsigned(maxSide) ||
        size_t(info.image_width) * info.image_height > maxBytes) {
        return Outcome::TooLarge;
    }
    switch (info.jpeg_color_space) {
        case JCS_GRAYSCALE:
        case JCS_YCbCr:
        case JCS_RGB:
            info.out_color_space = JCS_GRAYSCALE;
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            info.out_color_space = JCS_CMYK;
            break;
        default:
            return Outcome::UnknownColours;
    }
    facts.xPpi = ppiOf(info.X_density, info.density_unit);
    facts.yPpi = ppiOf(info.Y_density, info.density_unit);

    // Reads all scans of a progressive or multi-scan picture.
    jpeg_start_decompress(&info);
    decompressor.errors.endOfFileIsDamage = info.arith_code;
    const unsigned width = info.output_width;
    pixels.resize(size_t(width) * info.output_height);
    JSAMPARRAY cmyk = nullptr;
    if (info.out_color_space == JCS_CMYK) {
        cmyk = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                         width * 4, 1);
    }
    while (info.output_scanline < info.output_height) {
        uint8_t* gray = pixels.data() + size_t(info.output_scanline) * width;
        JSAMPROW row = cmyk ? cmyk[0] : gray;
        // A file source never suspends: each call gives a row.
        if (jpeg_read_scanlines(&info, &row, 1) != 1) {
            decompressor.errors.failure = Failure::Damaged;
            std::snprintf(decompressor.errors.message, sizeof(decompressor.errors.message),
                          "no data for row %u", info.output_scanline + 1);
            return Outcome::Failed;
        }
        if (cmyk) grayFromCmyk(cmyk[0], gray, width, info.saw_Adobe_marker);
    }
    // The rest of the file, its end marker included, is not needed.
    return Outcome::Read;
}

std::string describeFailure(const ErrorManager& errors, size_t maxBytes) {
    switch (errors.failure) {
        case Failure::NotJpeg:
            return std::string("The JPEG file cannot be read: ") + errors.message;
        case Failure::TooManyScans:
            return "The JPEG file has more than " + std::to_string(kMaxScans) +
                   " scans, more than the printer decodes";
        case Failure::OutOfMemory:
            return "The JPEG picture needs more memory to decode than the " +
                   std::to_string(maxBytes) + " bytes the printer allows";
        case Failure::Damaged:
        case Failure::None:
            break;
    }
    return std::string("The JPEG file is damaged: ") + errors.message;
}

}  // namespace

bool decode(const std::string& path, int maxSide, size_t maxBytes, Picture& picture,
            std::string& error) {
    PictureFile file;
    if (!file.open(path, "JPEG", error)) return false;
    Decompressor decompressor;
    std::vector<uint8_t> pixels;
    Facts facts;
    switch (readPicture(decompressor, file.get(), maxSide, maxBytes, pixels, facts)) {
        case Outcome::Read:
            break;
        case Outcome::Failed:
            error = describeFailure(decompressor.errors, maxBytes);
            return false;
        case Outcome::TooLarge: {
            const std::string size = "The JPEG picture of " + std::to_string(facts.width) + " x " +
                                     std::to_string(facts.height) + " pixels";
            if (facts.width > unsigned(maxSide) || facts.height > unsigned(maxSide)) {
                error = size + " is larger than the " + std::to_string(maxSide) +
                        " pixels a side the printer takes";
            } else {
                error = size + " is larger than the " + std::to_string(maxBytes) +
                        " bytes the printer takes";
            }
            return false;
        }
        case Outcome::UnknownColours:
            error = "The JPEG picture has " + std::to_string(facts.components) +
                    " colour components; the printer takes 1, 3 or 4";
            return false;
    }

    picture.width = static_cast<int>(facts.width);
    picture.height = static_cast<int>(facts.height);
    picture.pixels = std::move(pixels);
    if (!picture.setResolution(facts.xPpi, facts.yPpi, maxSide, maxBytes)) {
        error = "The JPEG picture is too large at " +
                std::to_string(std::max(facts.xPpi, facts.yPpi)) + " pixels per inch";
        return false;
    }
    return true;
}

bool print(pappl_job_t* job, pappl_device_t* device, void* data) {
    return printPicture(job, device, *static_cast<AppSettings*>(data), decode);
}

}  // namespace JpegFilter
