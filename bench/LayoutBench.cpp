// Page layout on A4 pages at 600 dpi (4960 x 7015, one gray plane):
// 9-up composition of nine pages onto one sheet, and a 40-page booklet from
// the first page added to the last side produced.
//
// Besides the time, each benchmark reports
//   peak_rss_MiB   growth of the peak resident set (getrusage ru_maxrss) over
//                  one run, measured in a forked child so that earlier runs
//                  and other benchmarks do not mask it (9-up: composing only,
//                  the nine pages already in memory; peak_rss_with_pages_MiB
//                  counts making the pages in);
//   parked_MiB     (booklet) pixel bytes parked in temporary files.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/Logger.h"
#include "image/Booklet.h"
#include "image/Image.h"

namespace {

constexpr int kWidth = 4960;
constexpr int kHeight = 7015;
constexpr double kMiB = 1024.0 * 1024.0;

// Text-like runs of ink on white, different for every page.
Image a4Page(unsigned seed) {
    Image page;
    page.resize(kWidth, kHeight, kWidth, Image::Format::Gray);
    unsigned state = seed * 2654435761u + 1;
    for (size_t i = 0; i < page.data.size(); i += 8) {
        state = state * 1103515245u + 12345u;
        if ((state >> 24) < 64) {
            std::fill_n(page.data.begin() + static_cast<std::ptrdiff_t>(i),
                        std::min<size_t>(8, page.data.size() - i),
                        static_cast<uint8_t>(state >> 16));
        }
    }
    return page;
}

long maxRssKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs prepare, then work, in a forked child and returns how far the peak
// resident set grew during work, in MiB (negative if the child failed). A
// fresh child starts with its peak at its current size, so the growth is
// that of work alone.
double peakGrowthMiB(const std::function<void()>& prepare, const std::function<void()>& work) {
    int channel[2];
    if (::pipe(channel) != 0) {
        return -1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        prepare();
        const long before = maxRssKiB();
        work();
        const long growth = maxRssKiB() - before;
        const ssize_t written = ::write(channel[1], &growth, sizeof(growth));
        ::_exit(written == sizeof(growth) ? 0 : 1);
    }
    ::close(channel[1]);
    long growth = -1;
    if (child < 0 || ::read(channel[0], &growth, sizeof(growth)) != sizeof(growth)) {
        growth = -1024;
    }
    ::close(channel[0]);
    if (child > 0) {
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    return static_cast<double>(growth) / 1024.0;
}

// A private temporary directory for parked pages, removed afterwards.
class ScratchTempDir {
  public:
    ScratchTempDir() {
        char pattern[] = "/tmp/qv_bench_layout_XXXXXX";
        if (const char* made = ::mkdtemp(pattern)) {
            path_ = made;
            ::setenv("TMPDIR", path_.c_str(), 1);
        }
    }
    ~ScratchTempDir() {
        if (DIR* stream = ::opendir(path_.c_str())) {
            while (dirent* entry = ::readdir(stream)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") {
                    ++leftBehind_;
                    ::unlink((path_ + "/" + name).c_str());
                }
            }
            ::closedir(stream);
        }
        ::rmdir(path_.c_str());
        ::unsetenv("TMPDIR");
        if (leftBehind_ > 0) {
            std::fprintf(stderr, "%d parked files were left behind\n", leftBehind_);
        }
    }

  private:
    std::string path_;
    int leftBehind_ = 0;
};

std::vector<Image> ninePages() {
    std::vector<Image> pages;
    for (unsigned i = 0; i < 9; ++i) {
        pages.push_back(a4Page(i));
    }
    return pages;
}

void BM_NineUpA4(benchmark::State& state) {
    Logger::instance().setLevel(LogLevel::Error);
    const std::vector<Image> originals = ninePages();
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Image> pages = originals;
        Image sheet;
        sheet.resize(kWidth, kHeight, kWidth, Image::Format::Gray);
        state.ResumeTiming();
        if (!sheet.nUp(pages, 9, NUpLayout::LeftToRightTopToBottom)) {
            state.SkipWithError("nUp refused the pages");
            break;
        }
        benchmark::DoNotOptimize(sheet.data.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 9 *
                            static_cast<int64_t>(originals.front().dataSize()));

    // The nine pages are in memory before composing starts, as in a job.
    std::vector<Image> pages;
    Image sheet;
    state.counters["peak_rss_MiB"] = peakGrowthMiB(
        [&] {
            pages = ninePages();
            sheet.resize(kWidth, kHeight, kWidth, Image::Format::Gray);
        },
        [&] { sheet.nUp(pages, 9, NUpLayout::LeftToRightTopToBottom); });
    // The same with reading the nine pages into memory counted in.
    state.counters["peak_rss_with_pages_MiB"] =
        peakGrowthMiB([] {},
                      [] {
                          std::vector<Image> pages = ninePages();
                          Image sheet;
                          sheet.resize(kWidth, kHeight, kWidth, Image::Format::Gray);
                          sheet.nUp(pages, 9, NUpLayout::LeftToRightTopToBottom);
                      });
}
BENCHMARK(BM_NineUpA4)->Unit(benchmark::kMillisecond)->Iterations(5);

// A whole booklet as the job driver runs it: pages added one by one as they
// are read, then every side produced. The argument is the booklet's byte
// budget in MiB; 0 stands for none, leaving only the 30-page limit.
struct BookletRun {
    size_t parkedBytes = 0;
    int sides = 0;
};

BookletRun runBooklet(int pageCount, int64_t budgetMiB) {
    BookletRun run;
    Booklet booklet;
    if (budgetMiB > 0) {
        booklet.maxBytesInMemory = budgetMiB << 20;
    } else {
        booklet.maxBytesInMemory = INT64_MAX;
    }
    for (int number = 0; number < pageCount; ++number) {
        Image page = a4Page(static_cast<unsigned>(number));
        booklet.addImage(page);
    }
    for (const Image& image : booklet.images) {
        if (image.savedToDisk) {
            run.parkedBytes += image.dataSize();
        }
    }
    booklet.setDestSize(kWidth, kHeight);
    for (Image side = booklet.nextPage(); !side.data.empty(); side = booklet.nextPage()) {
        benchmark::DoNotOptimize(side.data.data());
        ++run.sides;
    }
    return run;
}

void BM_Booklet40PagesA4(benchmark::State& state) {
    Logger::instance().setLevel(LogLevel::Error);
    ScratchTempDir temp;
    const int64_t budget = state.range(0);
    BookletRun run;
    for (auto _ : state) {
        run = runBooklet(40, budget);
    }
    state.counters["sides"] = run.sides;
    state.counters["parked_MiB"] = static_cast<double>(run.parkedBytes) / kMiB;
    state.counters["peak_rss_MiB"] = peakGrowthMiB([] {}, [&] { runBooklet(40, budget); });
}
BENCHMARK(BM_Booklet40PagesA4)
    ->Arg(Booklet::kDefaultMaxBytesInMemory >> 20)
    ->Arg(0)
    ->ArgName("budget_MiB")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
