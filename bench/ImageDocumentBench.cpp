// The printer application's JPEG reader on a 12-megapixel colour photo
// (4000 x 3000, quality 90, baseline and progressive), next to libjpeg's
// plainest gray decode of the same file: header, gray output, a row per
// call, no checks; that is what PAPPL 1.3.1's own JPEG filter does before it
// places the picture.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
// jpeglib.h uses size_t and FILE without declaring them.
#include <jpeglib.h>

#include "printerapp/documents/JpegFilter.h"
#include "printerapp/documents/PictureLines.h"

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// Smooth gradients with some noise, so the coded data is photo-like.
std::string writePhoto(bool progressive) {
    // The process id keeps separate benchmark processes from sharing a file.
    const std::string path = "/tmp/qv_bench_photo_" + std::to_string(::getpid()) +
                             (progressive ? "_progressive.jpg" : ".jpg");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // libjpeg's standard error handler ends the process on a fatal error, so a coding failure
    // never returns here.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = kWidth;
    info.image_height = kHeight;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // jpeg_set_defaults reads in_color_space, so it must follow that assignment; quality and
    // progression then override its defaults.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    if (progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(kWidth * 3);
    unsigned state = 12345;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            state = state * 1103515245u + 12345u;
            // state >> 28 is 0 to 15, so noise runs from -8 to +7 and is the same for all three
            // channels of a pixel.
            const int noise = int(state >> 28) - 8;
            // Red ramps across, green down, blue alternates 0 and 200 in diagonal stripes; at x =
            // 2000, y = 0 red is 127 plus noise.
            row[x * 3] = JSAMPLE(std::min(255, std::max(0, x * 255 / kWidth + noise)));
            row[x * 3 + 1] = JSAMPLE(std::min(255, std::max(0, y * 255 / kHeight + noise)));
            row[x * 3 + 2] = JSAMPLE(std::min(255, std::max(0, ((x + y) / 16 % 2) * 200 + noise)));
        }
        // libjpeg takes an array of row pointers; here it has one entry, so one row goes per call.
        JSAMPROW line = row.data();
        jpeg_write_scanlines(&info, &line, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
    return path;
}

// The first call writes both files, whichever is asked for, and later calls only return the stored
// paths.
const std::string& photo(bool progressive) {
    static const std::string baseline = writePhoto(false);
    static const std::string stepwise = writePhoto(true);
    return progressive ? stepwise : baseline;
}

void BM_JpegFilterDecode(benchmark::State& state) {
    const std::string& path = photo(state.range(0) != 0);
    for (auto _ : state) {
        JpegFilter::Picture picture;
        std::string error;
        if (!JpegFilter::decode(path, 16384, size_t(1) << 30, picture, error)) {
            // On failure the error text is recorded and the loop stops.
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(picture.pixels.data());
    }
}
BENCHMARK(BM_JpegFilterDecode)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("progressive")
    ->Unit(benchmark::kMillisecond);

void BM_PlainLibjpegGrayDecode(benchmark::State& state) {
    const std::string& path = photo(state.range(0) != 0);
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        jpeg_decompress_struct info;
        jpeg_error_mgr errors;
        info.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&info);
        jpeg_stdio_src(&info, file);
        jpeg_read_header(&info, TRUE);
        // Requesting gray output makes libjpeg convert while decoding, giving one byte per pixel.
        info.out_color_space = JCS_GRAYSCALE;
        jpeg_start_decompress(&info);
        // output_width and output_height are set by jpeg_start_decompress, so the buffer can only
        // be sized after it.
        std::vector<JSAMPLE> pixels(size_t(info.output_width) * info.output_height);
        while (info.output_scanline < info.output_height) {
            // jpeg_read_scanlines advances output_scanline, so each row lands at its own offset in
            // the buffer.
            JSAMPROW row = pixels.data() + size_t(info.output_scanline) * info.output_width;
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
        std::fclose(file);
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_PlainLibjpegGrayDecode)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("progressive")
    ->Unit(benchmark::kMillisecond);

// An A4 page at 300 pixels per inch drawn on an A4 sheet at 600 dpi (fitted
// to the printable area, smoothed), line by line as the printer driver
// takes it.
void BM_PictureLinesA4At600Dpi(benchmark::State& state) {
    // 2480 x 3508 pixels at 300 ppi span an A4 sheet; values vary with the index.
    GrayPicture picture;
    picture.width = 2480;
    picture.height = 3508;
    picture.ppi = 300;
    picture.pixels.resize(size_t(picture.width) * picture.height);
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
        picture.pixels[i] = uint8_t((i * 2654435761u) >> 24);
    }
    pappl_pr_options_t options{};
    // The header gives cupsBytesPerLine for A4 8-bit gray at 600 dpi, which sizes the line buffer.
    cupsRasterInitPWGHeader(&options.header, pwgMediaForPWG("iso_a4_210x297mm"), "sgray_8", 600,
                            600, "one-sided", nullptr);
    options.printer_resolution[0] = options.printer_resolution[1] = 600;
    options.media.left_margin = options.media.right_margin = 423;
    options.media.top_margin = options.media.bottom_margin = 423;
    std::vector<unsigned char> line(options.header.cupsBytesPerLine);
    for (auto _ : state) {
        // Each iteration places a fresh copy of the options, set to automatic scaling and no
        // requested orientation.
        pappl_pr_options_t placed = options;
        placed.print_scaling = PAPPL_SCALING_AUTO;
        placed.orientation_requested = IPP_ORIENT_NONE;
        PictureLines lines;
        lines.place(placed, picture);
        // drawRow takes no row index, so rows come out in order into the one buffer; row only
        // counts the calls.
        for (int row = lines.firstRow(); row < lines.endRow(); ++row) {
            lines.drawRow(line.data());
            benchmark::DoNotOptimize(line.data());
        }
    }
}
BENCHMARK(BM_PictureLinesA4At600Dpi)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Calling photo here writes the files first if no benchmark ran, so there are files to remove
    // even when every benchmark was filtered out.
    std::remove(photo(false).c_str());
    std::remove(photo(true).c_str());
    return 0;
}
