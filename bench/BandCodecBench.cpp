// Band compression and stream decoding of full-width A4 bands at 600 dpi.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "printer/JbigEncoder.h"
#include "tools/decoder/StreamDecoder.h"

namespace {

// 4864 is a multiple of 8, so a row is exactly 608 bytes and a band 608 * 128 = 77824 bytes.
const int kWidth = 4864;  // A4 printable width at 600 dpi, rounded to 256
const int kBandHeight = 128;
const int kBytesPerLine = kWidth / 8;

// Values 0 to 2 are passed as the benchmark argument and cast back, so this order must match the
// Arg lists below.
enum Content { Text, Halftone, Noise };

// Text: glyph-like strokes on 40% of the rows; halftone: a 4x4 ordered
// dither of mid gray; noise: random bits (the worst case for the coder).
std::vector<uint8_t> makeBand(Content content) {
    std::vector<uint8_t> band(static_cast<size_t>(kBytesPerLine) * kBandHeight, 0);
    // A fixed seed makes the Noise band the same on every call, so both benchmarks see identical
    // data.
    std::mt19937 random(42);
    for (int y = 0; y < kBandHeight; ++y) {
        uint8_t* row = &band[static_cast<size_t>(y) * kBytesPerLine];
        for (int x = 0; x < kBytesPerLine; ++x) {
            switch (content) {
                case Text:
                    // For example, y = 8 and x = 4 is inked by the wider branch, while rows with y
                    // % 40 >= 16 stay blank.
                    if (y % 40 < 16 && (x % 9 < 2 || (y % 40 == 8 && x % 9 < 6))) row[x] = 0x3C;
                    break;
                case Halftone:
                    // Odd rows differ from even rows, so the pattern repeats every two rows.
                    row[x] = (y % 2) ? 0xAA : 0x55;
                    break;
                case Noise:
                    row[x] = static_cast<uint8_t>(random());
                    break;
            }
        }
    }
    return band;
}

void BM_EncodeBand(benchmark::State& state) {
    const std::vector<uint8_t> band = makeBand(static_cast<Content>(state.range(0)));
    JbigEncoder encoder;
    unsigned long length = 0;
    // length keeps the size from the last iteration and is reported as bie_bytes.
    for (auto _ : state) {
        unsigned char* data = nullptr;
        encoder.encode(band.data(), kWidth, kBandHeight, kBytesPerLine, data, length);
        benchmark::DoNotOptimize(data);
    }
    // Throughput counts raw band bytes, not coded bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(band.size()));
    state.counters["bie_bytes"] = static_cast<double>(length);
}
BENCHMARK(BM_EncodeBand)->Arg(Text)->Arg(Halftone)->Arg(Noise)->ArgNames({"content"});

void BM_DecodeBand(benchmark::State& state) {
    const std::vector<uint8_t> band = makeBand(static_cast<Content>(state.range(0)));
    JbigEncoder encoder;
    unsigned char* data = nullptr;
    unsigned long length = 0;
    // Encoding happens once, before the timed loop, so only decodeBie is measured.
    encoder.encode(band.data(), kWidth, kBandHeight, kBytesPerLine, data, length);
    const std::vector<uint8_t> bie(data, data + length);
    std::vector<uint8_t> bits;
    std::string error;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            qvpdl::decodeBie(bie.data(), bie.size(), kWidth, kBandHeight, bits, error));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(band.size()));
}
BENCHMARK(BM_DecodeBand)->Arg(Text)->Arg(Halftone)->Arg(Noise)->ArgNames({"content"});

}  // namespace

BENCHMARK_MAIN();
