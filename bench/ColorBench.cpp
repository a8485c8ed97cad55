// Screening speed on an A4 page at 600 dpi, against a plain copy of the
// same bytes timed in the same iterations ("vs_copy": 1.0 = as fast as
// memcpy).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "color/Halftone.h"
#include "image/Image.h"

namespace {

constexpr int kPageWidth = 4960;
constexpr int kPageHeight = 7015;

// A page with a bit of everything: white margins, a gray ramp, solid black
// and a fine pattern like small text.
const std::vector<uint8_t>& a4Page() {
    static const std::vector<uint8_t> page = [] {
        std::vector<uint8_t> samples(static_cast<size_t>(kPageWidth) * kPageHeight, 0);
        for (int y = 200; y < kPageHeight - 200; ++y) {
            uint8_t* row = &samples[static_cast<size_t>(y) * kPageWidth];
            for (int x = 200; x < kPageWidth - 200; ++x) {
                if (y < 2500)
                    row[x] = static_cast<uint8_t>(x * 255 / kPageWidth);
                else if (y < 3500)
                    row[x] = 255;
                else
                    row[x] = ((x / 3 + y / 5) % 7 == 0) ? 255 : 0;
            }
        }
        return samples;
    }();
    return page;
}

using Clock = std::chrono::steady_clock;

void BM_Dither(benchmark::State& state) {
    const auto quality = static_cast<unsigned char>(state.range(0));
    const auto tonerSave = static_cast<unsigned char>(state.range(1));
    const std::vector<uint8_t>& page = a4Page();
    std::vector<uint8_t> copy(page.size());
    double copySeconds = 0, ditherSeconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        std::memcpy(copy.data(), page.data(), page.size());
        benchmark::ClobberMemory();
        auto middle = Clock::now();
        unsigned char* result = nullptr;
        const bool ok = ditherRasterProcess(const_cast<uint8_t*>(page.data()), 0, kPageWidth,
                                            kPageHeight, kPageWidth, quality, tonerSave, &result);
        benchmark::DoNotOptimize(result);
        auto end = Clock::now();
        std::free(result);
        if (!ok) state.SkipWithError("dithering failed");
        copySeconds += std::chrono::duration<double>(middle - start).count();
        const double seconds = std::chrono::duration<double>(end - middle).count();
        ditherSeconds += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["vs_copy"] = ditherSeconds / copySeconds;
    state.counters["copy_ms"] = 1e3 * copySeconds / state.iterations();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * page.size());
}
BENCHMARK(BM_Dither)
    ->ArgNames({"fineness", "tonerSave"})
    ->Args({0, 0})
    ->Args({0, 2})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 2})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The whole step the output stage runs per page: screening plus the copy
// into the padded, banded raster.
void BM_RasterizePage(benchmark::State& state) {
    Image image;
    image.resize(kPageWidth, kPageHeight, kPageWidth, Image::Format::Gray);
    image.data = a4Page();
    for (auto _ : state) {
        if (!image.rasterize(Quality::Normal, TonerSaveMode::Off, 32, 128))
            state.SkipWithError("rasterize failed");
        benchmark::DoNotOptimize(image.raster.data());
    }
}
BENCHMARK(BM_RasterizePage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
