// Page image kernels on an A4 page at 600 dpi (4960 x 7015, one gray plane).
// Each benchmark also times a plain memcpy of the same bytes before every run
// of its operation and reports the ratio of the two as ratio_to_copy; a
// summary table of the medians follows the usual report.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/Logger.h"
#include "image/Image.h"
#include "image/ImageKernels.h"

namespace {

constexpr int kWidth = 4960;
constexpr int kHeight = 7015;
// The raster the output stage screens such a page into: rows aligned to 32
// bytes, 128-row bands.
constexpr int kRasterBytesPerLine = (kWidth / 8 + 31) / 32 * 32;
constexpr int kBandRows = 128;
constexpr int kBands = (kHeight + kBandRows - 1) / kBandRows;

// Samples with some structure (text-like runs of ink on white) so that no
// kernel meets a trivially uniform page.
Image a4Page() {
    Image page;
    page.resize(kWidth, kHeight, kWidth, Image::Format::Gray);
    unsigned state = 12345;
    for (size_t i = 0; i < page.data.size(); ++i) {
        state = state * 1103515245u + 12345u;
        page.data[i] = (state >> 24) < 64 ? static_cast<uint8_t>(state >> 16) : 0;
    }
    return page;
}

Image blankRasterPage() {
    Image page;
    page.resize(kWidth, kHeight, kWidth, Image::Format::Gray);
    page.bandHeight = kBandRows;
    page.rasterBytesPerLine = kRasterBytesPerLine;
    page.rasterWidth = kRasterBytesPerLine * 8;
    page.rasterHeight = kBands * kBandRows;
    page.raster.assign(page.rasterPlaneSize(), 0);
    return page;
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Times a plain memcpy of a page's bytes next to every run of the operation
// being measured, so that both meet the same machine load; the ratio of the
// two totals is reported as the counter ratio_to_copy.
class CopyReference {
  public:
    explicit CopyReference(size_t bytes) : source_(bytes, 1), target_(bytes, 0) {}

    void copyOnce() {
        const Clock::time_point start = Clock::now();
        std::memcpy(target_.data(), source_.data(), source_.size());
        benchmark::DoNotOptimize(target_.data());
        benchmark::ClobberMemory();
        copySeconds_ += secondsSince(start);
    }
    void addOperation(benchmark::State& state, double seconds) {
        operationSeconds_ += seconds;
        state.SetIterationTime(seconds);
    }
    void report(benchmark::State& state) const {
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                                static_cast<int64_t>(source_.size()));
        state.counters["ratio_to_copy"] = copySeconds_ > 0 ? operationSeconds_ / copySeconds_ : 0;
    }

  private:
    std::vector<uint8_t> source_;
    std::vector<uint8_t> target_;
    double copySeconds_ = 0;
    double operationSeconds_ = 0;
};

template <typename Operation>
void timed(benchmark::State& state, CopyReference& reference, Operation operation) {
    reference.copyOnce();
    const Clock::time_point start = Clock::now();
    operation();
    reference.addOperation(state, secondsSince(start));
}

void BM_Copy(benchmark::State& state) {
    CopyReference reference(size_t(kWidth) * kHeight);
    std::vector<uint8_t> source(size_t(kWidth) * kHeight, 1);
    std::vector<uint8_t> target(source.size());
    for (auto _ : state) {
        timed(state, reference, [&] {
            std::memcpy(target.data(), source.data(), source.size());
            benchmark::DoNotOptimize(target.data());
            benchmark::ClobberMemory();
        });
    }
    reference.report(state);
}

// A fresh copy of the planes, the new buffer's first touch included, as for
// every transform that builds new planes.
void BM_AllocatingCopy(benchmark::State& state) {
    CopyReference reference(size_t(kWidth) * kHeight);
    const std::vector<uint8_t> source(size_t(kWidth) * kHeight, 1);
    for (auto _ : state) {
        timed(state, reference, [&] {
            std::vector<uint8_t> copy(source);
            benchmark::DoNotOptimize(copy.data());
            benchmark::ClobberMemory();
        });
    }
    reference.report(state);
}

// Operations that leave an image of the same kind run on it repeatedly.
template <void (Image::*operation)()>
void inPlace(benchmark::State& state) {
    Image page = a4Page();
    CopyReference reference(page.dataSize());
    for (auto _ : state) {
        timed(state, reference, [&] { (page.*operation)(); });
        benchmark::DoNotOptimize(page.data.data());
    }
    reference.report(state);
}

// Operations that shrink or reshape the page start from a fresh copy.
template <typename Operation>
void fromFreshPage(benchmark::State& state, Operation operation) {
    const Image page = a4Page();
    CopyReference reference(page.dataSize());
    Image work;
    for (auto _ : state) {
        work = page;
        timed(state, reference, [&] { operation(work); });
        benchmark::DoNotOptimize(work.data.data());
    }
    reference.report(state);
}

void BM_Rotate90(benchmark::State& state) {
    inPlace<&Image::rotate90Angle>(state);
}
void BM_Rotate180(benchmark::State& state) {
    inPlace<&Image::rotate180Angle>(state);
}
void BM_Rotate270(benchmark::State& state) {
    inPlace<&Image::rotate270Angle>(state);
}
void BM_FlipHorizontal(benchmark::State& state) {
    inPlace<&Image::flipHorizontal>(state);
}

// The quarter-turn kernels alone, into a buffer that already exists: the
// difference to the operations above is the new buffer's first touch.
template <void (*kernel)(const uint8_t*, size_t, int, int, uint8_t*, size_t)>
void turnKernel(benchmark::State& state) {
    const Image page = a4Page();
    std::vector<uint8_t> turned(page.dataSize());
    CopyReference reference(page.dataSize());
    for (auto _ : state) {
        timed(state, reference, [&] {
            kernel(page.data.data(), page.bytesPerLine, page.width, page.height, turned.data(),
                   page.height);
        });
        benchmark::DoNotOptimize(turned.data());
    }
    reference.report(state);
}

void BM_Rotate90Kernel(benchmark::State& state) {
    turnKernel<rotatePlane90>(state);
}
void BM_Rotate270Kernel(benchmark::State& state) {
    turnKernel<rotatePlane270>(state);
}

void BM_ScaleDown(benchmark::State& state) {
    fromFreshPage(state, [](Image& image) { image.scale(0.8f, 0.8f); });
}
void BM_ScaleUp(benchmark::State& state) {
    fromFreshPage(state, [](Image& image) { image.scale(1.2f, 1.2f); });
}
void BM_ScaleToKeepAspect(benchmark::State& state) {
    fromFreshPage(state, [](Image& image) { image.scaleTo(4800, 6400, true); });
}
void BM_ScaleToFill(benchmark::State& state) {
    fromFreshPage(state, [](Image& image) { image.scaleTo(4800, 6400, false); });
}
void BM_To600Dpi(benchmark::State& state) {
    fromFreshPage(state, [](Image& image) { image.to600Dpi(); });
}
void BM_AdjustTo(benchmark::State& state) {
    // Printable area of A4 with 1/6-inch margins: crops the page a little.
    fromFreshPage(state, [](Image& image) { image.adjustTo(4760, 6815); });
}

void BM_IsBlank(benchmark::State& state) {
    Image page;
    page.resize(kWidth, kHeight, kWidth, Image::Format::Gray);  // all white: a full scan
    CopyReference reference(page.dataSize());
    for (auto _ : state) {
        timed(state, reference, [&] { benchmark::DoNotOptimize(page.isBlank()); });
    }
    reference.report(state);
}

// Every band of the raster the output stage screens the page into.
void BM_IsBlankBand(benchmark::State& state) {
    const Image page = blankRasterPage();
    CopyReference reference(page.raster.size());
    for (auto _ : state) {
        timed(state, reference, [&] {
            int blank = 0;
            for (int band = 0; band < kBands; ++band) {
                blank += page.isBlankBand(band, Image::ColorChannel::Black);
            }
            benchmark::DoNotOptimize(blank);
        });
    }
    reference.report(state);
}

#define QV_BENCH(function) \
    BENCHMARK(function)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5)

QV_BENCH(BM_Copy);
QV_BENCH(BM_AllocatingCopy);
QV_BENCH(BM_Rotate90);
QV_BENCH(BM_Rotate180);
QV_BENCH(BM_Rotate270);
QV_BENCH(BM_Rotate90Kernel);
QV_BENCH(BM_Rotate270Kernel);
QV_BENCH(BM_FlipHorizontal);
QV_BENCH(BM_ScaleDown);
QV_BENCH(BM_ScaleUp);
QV_BENCH(BM_ScaleToKeepAspect);
QV_BENCH(BM_ScaleToFill);
QV_BENCH(BM_To600Dpi);
QV_BENCH(BM_AdjustTo);
QV_BENCH(BM_IsBlank);
QV_BENCH(BM_IsBlankBand);

// Prints the usual console report and then a summary: per benchmark the
// median over its repetitions of the time and of ratio_to_copy.
class CopyRatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto ratio = run.counters.find("ratio_to_copy");
            if (run.run_type != Run::RT_Iteration || ratio == run.counters.end()) {
                continue;
            }
            const std::string name = run.run_name.function_name;
            if (samples_.find(name) == samples_.end()) {
                order_.push_back(name);
            }
            samples_[name].times.push_back(run.GetAdjustedRealTime());
            samples_[name].ratios.push_back(ratio->second.value);
        }
    }

    void printSummary() const {
        std::printf("\n%-24s %10s %14s %8s\n", "benchmark (median)", "time (ms)", "ratio_to_copy",
                    "target");
        for (const std::string& name : order_) {
            const Samples& samples = samples_.at(name);
            const double ratio = median(samples.ratios);
            const double target = targetFor(name);
            char targetText[16] = "";
            if (target > 0) {
                std::snprintf(targetText, sizeof(targetText), "<= %.1f", target);
            }
            std::printf("%-24s %10.2f %14.2f %8s%s\n", name.c_str(), median(samples.times), ratio,
                        targetText, target > 0 && ratio > target ? "  OVER" : "");
        }
    }

  private:
    struct Samples {
        std::vector<double> times;
        std::vector<double> ratios;
    };

    static double median(std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    }

    static double targetFor(const std::string& name) {
        if (name.rfind("BM_Rotate", 0) == 0) return 4.0;
        if (name.rfind("BM_Flip", 0) == 0 || name.rfind("BM_IsBlank", 0) == 0) return 1.5;
        return 0.0;
    }

    std::map<std::string, Samples> samples_;
    std::vector<std::string> order_;
};

}  // namespace

int main(int argc, char** argv) {
    Logger::instance().setLevel(LogLevel::Off);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    CopyRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printSummary();
    benchmark::Shutdown();
    return 0;
}
