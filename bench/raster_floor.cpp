// qv_raster_floor: the least work any filter must do to print a gray CUPS
// raster, as a yardstick for the filter's speed and memory. It reads every
// page with libcupsimage in one call, thresholds it to one bit per pixel in
// 32-byte aligned rows and 128-row bands, and JBIG-encodes each band that is
// not white with JBIG-KIT, using the options the filter's band encoder uses.
//
// Usage: qv_raster_floor [--halve] [RASTER]   (standard input when missing)
// --halve first averages 2 x 2 pixels, as the filter does for fine 1200 dpi
// jobs that it prints at 600 dpi.
// Prints one line: pages, bands encoded, bytes of JBIG data.

#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include <jbig.h>
}

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kBandHeight = 128;
constexpr int kLineAlignment = 32;
constexpr unsigned char kThreshold = 127;

void countBytes(unsigned char*, size_t length, void* total) {
    *static_cast<uint64_t*>(total) += length;
}

}  // namespace

int main(int argc, char** argv) {
    bool halve = false;
    int arg = 1;
    if (arg < argc && std::strcmp(argv[arg], "--halve") == 0) {
        halve = true;
        ++arg;
    }
    int fd = STDIN_FILENO;
    if (arg < argc && (fd = open(argv[arg], O_RDONLY)) < 0) {
        std::perror(argv[arg]);
        return 2;
    }
    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
    if (raster == nullptr) {
        std::fprintf(stderr, "qv_raster_floor: not a CUPS raster stream\n");
        return 2;
    }

    std::vector<uint8_t> pixels;
    std::vector<uint8_t> bits;
    cups_page_header2_t header;
    unsigned long pages = 0, bandsEncoded = 0;
    uint64_t jbigBytes = 0;
    while (cupsRasterReadHeader2(raster, &header)) {
        if (header.cupsBitsPerPixel != 8) {
            std::fprintf(stderr, "qv_raster_floor: page %lu is not 8-bit gray\n", pages + 1);
            return 2;
        }
        size_t width = header.cupsWidth;
        size_t height = header.cupsHeight;
        size_t bytesPerLine = header.cupsBytesPerLine;
        pixels.resize(bytesPerLine * height);
        if (cupsRasterReadPixels(raster, pixels.data(), unsigned(pixels.size())) != pixels.size()) {
            std::fprintf(stderr, "qv_raster_floor: page %lu is cut short\n", pages + 1);
            return 2;
        }
        ++pages;
        if (halve) {
            // In place: row y of the result is written over source row y or earlier.
            for (size_t y = 0; y < height / 2; ++y) {
                const uint8_t* top = pixels.data() + 2 * y * bytesPerLine;
                const uint8_t* bottom = top + bytesPerLine;
                uint8_t* out = pixels.data() + y * (width / 2);
                for (size_t x = 0; x < width / 2; ++x) {
                    out[x] = uint8_t(
                        (top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1]) >> 2);
                }
            }
            width /= 2;
            height /= 2;
            bytesPerLine = width;
        }

        const size_t rowBytes =
            ((width + 7) / 8 + kLineAlignment - 1) / kLineAlignment * kLineAlignment;
        const size_t bandCount = (height + kBandHeight - 1) / kBandHeight;
        bits.assign(rowBytes * bandCount * kBandHeight, 0);
        for (size_t y = 0; y < height; ++y) {
            const uint8_t* in = pixels.data() + y * bytesPerLine;
            uint8_t* out = bits.data() + y * rowBytes;
            for (size_t x = 0; x < width; ++x) {
                if (in[x] > kThreshold) {
                    out[x >> 3] |= uint8_t(0x80 >> (x & 7));
                }
            }
        }

        const size_t bandBytes = rowBytes * kBandHeight;
        for (size_t band = 0; band < bandCount; ++band) {
            unsigned char* bandBits = bits.data() + band * bandBytes;
            bool blank = true;
            for (size_t i = 0; i < bandBytes && blank; ++i) {
                blank = bandBits[i] == 0;
            }
            if (blank) {
                continue;
            }
            unsigned char* planes[1] = {bandBits};
            jbg_enc_state state;
            jbg_enc_init(&state, rowBytes * 8, kBandHeight, 1, planes, countBytes, &jbigBytes);
            jbg_enc_options(&state, 0, JBG_TPBON | JBG_SDRST, kBandHeight, 0, -1);
            jbg_enc_out(&state);
            jbg_enc_free(&state);
            ++bandsEncoded;
        }
    }
    cupsRasterClose(raster);
    if (fd != STDIN_FILENO) {
        close(fd);
    }
    std::printf("%lu pages, %lu bands encoded, %llu bytes of JBIG data\n", pages, bandsEncoded,
                static_cast<unsigned long long>(jbigBytes));
    return 0;
}
