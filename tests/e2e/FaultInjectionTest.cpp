// The filter under a failing environment and hostile input: a renderer killed
// halfway, raster cut short in the first page, the spooler's end of standard
// output gone, /tmp read-only or full, nowhere to park booklet pages, pages
// that change size and colour space, absurd numbers in every numeric option.
// Each run must end with exit status 0 and either no output or a well-formed
// stream holding every page finished before the fault, and must leave no
// file behind but its own logs.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/FilterHarness.h"
#include "tests/support/TestSupport.h"

namespace {

using qve2e::FilterOutcome;
using qve2e::FilterRequest;

// Small pages keep the runs quick: A6 sheets, pages of 1 x 1.4 inches.
constexpr const char* kSmallSheet = "PageSize=A6";
constexpr unsigned kPageWidth = 600;
constexpr unsigned kPageHeight = 840;

RasterPage smallPage(int markY, unsigned colorSpace = CUPS_CSPACE_K) {
    RasterPage page;
    page.width = kPageWidth;
    page.height = kPageHeight;
    page.colorSpace = colorSpace;
    const RasterInk ink =
        colorSpace == CUPS_CSPACE_CMYK ? RasterInk::cmyk(0, 0, 0, 255) : RasterInk::all(255);
    page.marks = {RasterMark::rectangle(50, markY, 300, 40, ink)};
    return page;
}

std::string streamOf(const std::vector<RasterPage>& pages,
                     RasterTruncation truncation = RasterTruncation()) {
    RasterDocument document;
    document.pages = pages;
    document.truncation = truncation;
    return qve2e::rasterStream(document);
}

// Only the filter's own log files may stay in its /tmp. The empty
// directories where the test harness let the real /tmp's directories through
// are not the filter's.
void expectOnlyLogsIn(const std::string& tmpDir) {
    static const std::set<std::string> kLogs = {"qv_rastertogdi.log", "qv_rastertogdi.prn",
                                                "qv_gs.log"};
    for (const std::string& name : qvtest::listDirectory(tmpDir)) {
        std::error_code ignored;
        const bool passThrough = std::filesystem::is_directory(tmpDir + "/" + name, ignored) &&
                                 std::filesystem::is_empty(tmpDir + "/" + name, ignored) &&
                                 std::filesystem::is_directory("/tmp/" + name, ignored);
        EXPECT_TRUE(kLogs.count(name) == 1 || passThrough) << "left behind in /tmp: " << name;
    }
}

// A well-formed stream with `pages` pages, or nothing at all when pages is 0.
void expectPrinted(const FilterOutcome& run, size_t pages) {
    EXPECT_EQ(run.process.termSignal, 0) << run.describe();
    EXPECT_EQ(run.process.exitStatus, 0) << run.describe();
    EXPECT_FALSE(run.process.timedOut);
    if (pages == 0) {
        EXPECT_TRUE(run.process.stdoutData.empty()) << run.describe();
        return;
    }
    ASSERT_TRUE(run.stream.ok) << run.describe();
    EXPECT_TRUE(run.stream.hasTrailer);
    EXPECT_EQ(run.stream.pages.size(), pages) << run.describe();
}

// Same number of pages, each with the same bits.
void expectSamePages(const FilterOutcome& run, const FilterOutcome& expected) {
    ASSERT_EQ(run.stream.pages.size(), expected.stream.pages.size()) << run.describe();
    for (size_t i = 0; i < run.stream.pages.size(); ++i) {
        EXPECT_EQ(run.page(i).width, expected.page(i).width) << "page " << i + 1;
        EXPECT_EQ(run.page(i).height, expected.page(i).height) << "page " << i + 1;
        EXPECT_TRUE(run.page(i).bits == expected.page(i).bits) << "page " << i + 1 << " differs";
    }
}

// Log lines on standard error (where the filter logs when /tmp is not
// writable), without their timestamps.
std::vector<std::string> stderrMessages(const FilterOutcome& run) {
    std::vector<std::string> messages;
    for (const std::string& line : qvtest::splitLines(run.process.stderrData)) {
        messages.push_back(qvtest::stripTimestamp(line));
    }
    return messages;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Mounts made here live in this test process's own mount namespace: nobody
// else sees them and they vanish when the process ends.
bool haveOwnMountNamespace() {
    static const bool own = ::unshare(CLONE_NEWNS) == 0 && qvtest::makeTmpMountsPrivate();
    return own;
}

// A tmpfs of a few kilobytes on a fresh directory, optionally read-only.
class SmallTmpfs {
  public:
    SmallTmpfs(size_t bytes, bool readOnly) {
        const std::string size = "size=" + std::to_string(bytes) + ",mode=0777";
        mounted_ = haveOwnMountNamespace() &&
                   ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, size.c_str()) == 0;
        if (mounted_ && readOnly) {
            mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY,
                               size.c_str()) == 0;
        }
    }
    ~SmallTmpfs() {
        if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& path() const { return dir_.path(); }

  private:
    qvtest::TempDir dir_;
    bool mounted_ = false;
};

// A fresh directory in the build tree, removed with its contents.
class BuildTreeDir {
  public:
    BuildTreeDir() {
        std::string pattern = std::string(QV_BINARY_DIR) + "/fault_injection_XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~BuildTreeDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    BuildTreeDir(const BuildTreeDir&) = delete;
    BuildTreeDir& operator=(const BuildTreeDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

#define REQUIRE_TMPFS(fs)                                                              \
    if (!(fs).mounted()) {                                                             \
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root and mount namespaces)"; \
    }

// A read-only private /tmp cannot hold the mount points through which the
// filter reaches a build tree that itself lies under /tmp.
#define REQUIRE_BUILD_TREE_OUTSIDE_TMP()                                                      \
    if (std::string(QV_BINARY_DIR).rfind("/tmp/", 0) == 0 ||                                  \
        std::string(QV_SOURCE_DIR).rfind("/tmp/", 0) == 0) {                                  \
        GTEST_SKIP() << "a read-only /tmp would hide this build tree, which lies under /tmp"; \
    }

TEST(FaultInjection, AGhostscriptKilledHalfwayKeepsTheCompletePages) {
    // A stand-in for gs writes one page and half of the next, then dies. It
    // lives outside /tmp, which the filter sees replaced by its own.
    BuildTreeDir bin;
    RasterTruncation cut;
    cut.where = RasterTruncation::Where::InsidePixels;
    cut.page = 1;
    cut.offset = kPageWidth * kPageHeight / 2;
    qvtest::writeFile(bin.file("partial.ras"), streamOf({smallPage(100), smallPage(300)}, cut));
    qvtest::writeFile(bin.file("gs"),
                      "#!/bin/bash\ncat '" + bin.file("partial.ras") + "'\nkill -KILL $$\n");
    ASSERT_EQ(::chmod(bin.file("gs").c_str(), 0755), 0);

    qvtest::TempDir tmp;
    FilterRequest request;
    request.tmpDir = tmp.path();
    request.options = kSmallSheet;
    request.ppd = qve2e::shippedPdfPpd();
    request.stdinData = "%PDF-1.4\n% the stand-in never reads it\n%%EOF\n";
    request.environment["PATH"] = bin.path() + ":/usr/bin:/bin";
    const FilterOutcome run = qve2e::runFilter(request);

    expectPrinted(run, 1);
    EXPECT_TRUE(run.logged("[Error] Failed to read pixels for image 2")) << run.describe();
    // bash either runs the stand-in itself or execs it.
    EXPECT_TRUE(run.logged("[Info] PdfToRaster received signal 9") ||
                run.logged("[Info] PdfToRaster exited with status 137"))
        << run.describe();
    EXPECT_TRUE(run.logged("[Info] App finished"));
    expectOnlyLogsIn(tmp.path());
}

TEST(FaultInjection, ARasterCutInsideItsFirstPageWritesNothing) {
    struct Cut {
        RasterTruncation::Where where;
        size_t offset;
    };
    for (const Cut& at : {Cut{RasterTruncation::Where::InsideHeader, 0},
                          Cut{RasterTruncation::Where::InsideHeader, 100},
                          Cut{RasterTruncation::Where::InsidePixels, 0},
                          Cut{RasterTruncation::Where::InsidePixels, 1000}}) {
        RasterTruncation cut;
        cut.where = at.where;
        cut.offset = at.offset;
        qvtest::TempDir tmp;
        FilterRequest request;
        request.tmpDir = tmp.path();
        request.options = kSmallSheet;
        request.stdinData = streamOf({smallPage(100), smallPage(200)}, cut);
        const FilterOutcome run = qve2e::runFilter(request);
        SCOPED_TRACE(
            std::string(at.where == RasterTruncation::Where::InsideHeader ? "header" : "pixels") +
            " cut after " + std::to_string(at.offset) + " bytes");
        expectPrinted(run, 0);
        EXPECT_TRUE(run.logged("[Info] Print job completed")) << run.describe();
        expectOnlyLogsIn(tmp.path());
    }
}

TEST(FaultInjection, TheSpoolerGoingAwayEndsTheJobWithoutACrash) {
    // Many pages, so the filter is still writing when its reader is gone.
    constexpr int kPages = 12;
    std::vector<RasterPage> pages;
    for (int i = 0; i < kPages; ++i) {
        RasterPage page = smallPage(40 + 50 * i);
        page.marks.push_back(
            RasterMark::text(0, 0, kPageWidth, kPageHeight, RasterInk::all(255), 24, 12));
        pages.push_back(page);
    }
    const std::string raster = streamOf(pages);
    for (long limit : {0L, 4096L}) {
        SCOPED_TRACE("standard output closed after " + std::to_string(limit) + " bytes");
        qvtest::TempDir tmp;
        FilterRequest request;
        request.tmpDir = tmp.path();
        request.options = kSmallSheet;
        request.stdinData = raster;
        request.stdoutLimit = limit;
        const FilterOutcome run = qve2e::runFilter(request);
        EXPECT_EQ(run.process.termSignal, 0) << run.describe();
        EXPECT_EQ(run.process.exitStatus, 0) << run.describe();
        EXPECT_EQ(run.loggedWith("[Error] Failed to write print data").size(), 1u)
            << run.describe();
        // It stops reading instead of rendering pages nobody receives.
        EXPECT_LT(run.loggedWith("[Info] Reading image ").size(), static_cast<size_t>(kPages))
            << run.describe();
        EXPECT_TRUE(run.logged("[Info] App finished")) << run.describe();
        expectOnlyLogsIn(tmp.path());
    }
}

TEST(FaultInjection, AReadOnlyTmpSendsTheLogToStandardError) {
    REQUIRE_BUILD_TREE_OUTSIDE_TMP();
    SmallTmpfs tmp(64 * 1024, true);
    REQUIRE_TMPFS(tmp);
    FilterRequest request;
    request.tmpDir = tmp.path();
    request.options = kSmallSheet;
    request.stdinData = streamOf({smallPage(100), smallPage(300)});
    const FilterOutcome run = qve2e::runFilter(request);

    expectPrinted(run, 2);
    const std::vector<std::string> messages = stderrMessages(run);
    EXPECT_TRUE(contains(messages, "Failed to open log file: /tmp/qv_rastertogdi.log"))
        << run.process.stderrData;
    EXPECT_TRUE(contains(messages, "[Info] App started")) << run.process.stderrData;
    EXPECT_TRUE(contains(messages,
                         "[Warning] Failed to open print data file: "
                         "/tmp/qv_rastertogdi.prn"))
        << run.process.stderrData;
    EXPECT_TRUE(contains(messages, "[Info] App finished")) << run.process.stderrData;
    EXPECT_TRUE(qvtest::listDirectory(tmp.path()).empty());
}

TEST(FaultInjection, AFullTmpKeepsThePrintStreamWhole) {
    // Room for a part of the log and the print-data copy only.
    SmallTmpfs tmp(16 * 1024, false);
    REQUIRE_TMPFS(tmp);
    std::vector<RasterPage> pages;
    for (int i = 0; i < 4; ++i) pages.push_back(smallPage(100 + 150 * i));
    FilterRequest request;
    request.tmpDir = tmp.path();
    request.options = kSmallSheet;
    request.stdinData = streamOf(pages);
    const FilterOutcome run = qve2e::runFilter(request);

    expectPrinted(run, 4);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_GT(run.page(i).blackDots(), 10000u) << "page " << i + 1;
    }
    // What the copy holds is the stream's beginning, byte for byte.
    const std::string copy = qvtest::readFile(tmp.path() + "/qv_rastertogdi.prn");
    EXPECT_EQ(copy, run.process.stdoutData.substr(0, copy.size()));
    EXPECT_LT(copy.size(), run.process.stdoutData.size()) << "the disk was not full";
    expectOnlyLogsIn(tmp.path());
}

TEST(FaultInjection, BookletPagesThatCannotBeParkedStayInMemory) {
    // More pages than a booklet holds in memory, each marked at its own height.
    std::vector<RasterPage> pages;
    for (int i = 0; i < 34; ++i) pages.push_back(smallPage(20 * i));
    const std::string raster = streamOf(pages);
    const std::string options = std::string(kSmallSheet) + " BookletEnabled=True";
    auto printBooklet = [&](const std::string& tmpDir, const std::string& parkDir) {
        FilterRequest request;
        request.tmpDir = tmpDir;
        request.options = options;
        request.stdinData = raster;
        request.environment["TMPDIR"] = parkDir;
        return qve2e::runFilter(request);
    };

    qvtest::TempDir tmp, park;
    const FilterOutcome parked = printBooklet(tmp.path(), park.path());
    ASSERT_TRUE(parked.stream.ok) << parked.describe();
    ASSERT_FALSE(parked.stream.pages.empty());
    EXPECT_TRUE(qvtest::listDirectory(park.path()).empty());
    expectOnlyLogsIn(tmp.path());

    {
        SCOPED_TRACE("parking directory full");
        SmallTmpfs full(8 * 1024, false);
        REQUIRE_TMPFS(full);
        qvtest::TempDir tmp2;
        const FilterOutcome run = printBooklet(tmp2.path(), full.path());
        expectPrinted(run, parked.stream.pages.size());
        // Compressed pages are small, but each file takes a block of its own.
        EXPECT_FALSE(run.loggedWith("[Warning] Failed to save image to disk at: ").empty())
            << run.describe();
        expectSamePages(run, parked);
        EXPECT_TRUE(qvtest::listDirectory(full.path()).empty());
        expectOnlyLogsIn(tmp2.path());
    }
    {
        SCOPED_TRACE("parking directory and /tmp read-only");
        REQUIRE_BUILD_TREE_OUTSIDE_TMP();
        SmallTmpfs readOnly(8 * 1024, true);
        SmallTmpfs readOnlyTmp(8 * 1024, true);
        REQUIRE_TMPFS(readOnlyTmp);
        const FilterOutcome run = printBooklet(readOnlyTmp.path(), readOnly.path());
        expectPrinted(run, parked.stream.pages.size());
        // With /tmp read-only the log goes to standard error.
        EXPECT_NE(run.process.stderrData.find("[Warning] Could not create temporary file: "),
                  std::string::npos)
            << run.describe();
        expectSamePages(run, parked);
        EXPECT_TRUE(qvtest::listDirectory(readOnly.path()).empty());
        EXPECT_TRUE(qvtest::listDirectory(readOnlyTmp.path()).empty());
    }
}

TEST(FaultInjection, PagesThatChangeSizeAndColourSpacePrintAsTheyWouldAlone) {
    RasterPage wideCmyk = smallPage(100, CUPS_CSPACE_CMYK);
    std::swap(wideCmyk.width, wideCmyk.height);
    const std::vector<RasterPage> pages = {smallPage(100), wideCmyk, smallPage(300),
                                           smallPage(500, CUPS_CSPACE_CMYK), smallPage(700)};
    auto print = [](const std::vector<RasterPage>& job) {
        qvtest::TempDir tmp;
        FilterRequest request;
        request.tmpDir = tmp.path();
        request.options = kSmallSheet;
        request.stdinData = streamOf(job);
        FilterOutcome run = qve2e::runFilter(request);
        expectOnlyLogsIn(tmp.path());
        return run;
    };
    const FilterOutcome mixed = print(pages);
    expectPrinted(mixed, pages.size());
    for (size_t i = 0; i < pages.size() && i < mixed.stream.pages.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        const FilterOutcome alone = print({pages[i]});
        ASSERT_EQ(alone.stream.pages.size(), 1u) << alone.describe();
        EXPECT_GT(alone.page(0).blackDots(), 10000u);
        EXPECT_EQ(mixed.page(i).width, alone.page(0).width);
        EXPECT_EQ(mixed.page(i).height, alone.page(0).height);
        EXPECT_TRUE(mixed.page(i).bits == alone.page(0).bits);
    }
}

TEST(FaultInjection, HeaderFieldsWithNumbersNoEnumeratorNamesAreReadSafely) {
    // The second page's header carries a number its enumerated field has no
    // name for; libcups passes it on as it is.
    struct Field {
        const char* name;
        size_t offset;
        uint32_t value;
        unsigned colorSpace;  // of the second page
        size_t pages;         // printed
        const char* error;    // the beginning of a log line
    };
    const Field fields[] = {
        {"cupsColorSpace", offsetof(cups_page_header2_t, cupsColorSpace), 768, CUPS_CSPACE_K, 1,
         "[Error] Unsupported image format: cupsColorSpace = 768"},
        {"cupsColorSpace", offsetof(cups_page_header2_t, cupsColorSpace), 0xffffffff, CUPS_CSPACE_K,
         1, "[Error] Unsupported image format: cupsColorSpace = -1"},
        {"cupsColorOrder", offsetof(cups_page_header2_t, cupsColorOrder), 768, CUPS_CSPACE_CMYK, 1,
         "[Error] Refusing page 2 "},
        {"Orientation", offsetof(cups_page_header2_t, Orientation), 0x10000, CUPS_CSPACE_K, 2,
         nullptr},
    };
    for (const Field& field : fields) {
        SCOPED_TRACE(std::string(field.name) + " = " + std::to_string(field.value));
        std::string raster = streamOf({smallPage(100), smallPage(300, field.colorSpace)});
        // Uncompressed version 3: sync word, header, pixels, next header.
        ASSERT_EQ(raster.compare(0, 4, "3SaR"), 0);
        const size_t secondHeader = 4 + sizeof(cups_page_header2_t) + kPageWidth * kPageHeight;
        ASSERT_LT(secondHeader + field.offset + 4, raster.size());
        std::memcpy(&raster[secondHeader + field.offset], &field.value, 4);

        qvtest::TempDir tmp;
        FilterRequest request;
        request.tmpDir = tmp.path();
        request.options = kSmallSheet;
        request.stdinData = raster;
        const FilterOutcome run = qve2e::runFilter(request);
        expectPrinted(run, field.pages);
        if (field.error != nullptr) {
            EXPECT_FALSE(run.loggedWith(field.error).empty()) << run.describe();
        }
        expectOnlyLogsIn(tmp.path());
    }
}

TEST(FaultInjection, AbsurdNumbersInNumericOptionsAreRefused) {
    // Out of range, out of the integer range, wrapping to 1 in 32 bits, or no
    // number at all. ("12abc" would be read as 12, as the number conversion does.)
    const std::vector<std::string> absurd = {"99999999999999999999",
                                             "2147483648",
                                             "-2147483649",
                                             "4294967297",
                                             "-1",
                                             "0",
                                             "-0",
                                             "",
                                             "abc",
                                             "nan",
                                             "0x10",
                                             "+-5",
                                             "\t"};
    const std::string raster = streamOf({smallPage(100), smallPage(400)});
    auto print = [&](const std::string& copies, const std::string& options) {
        qvtest::TempDir tmp;
        FilterRequest request;
        request.tmpDir = tmp.path();
        request.copies = copies;
        request.options = std::string(kSmallSheet) + " " + options;
        request.stdinData = raster;
        FilterOutcome run = qve2e::runFilter(request);
        expectOnlyLogsIn(tmp.path());
        return run;
    };
    struct NumericOption {
        std::string name;
        std::string enabler;  // the switch the number belongs to
    };
    for (const NumericOption& option :
         {NumericOption{"Zoom", ""}, NumericOption{"PagesPerSide", "NUpEnabled=True"},
          NumericOption{"PagesPerPoster", "PosterEnabled=True"}}) {
        const FilterOutcome plain = print("1", option.enabler);
        ASSERT_TRUE(plain.stream.ok) << plain.describe();
        ASSERT_FALSE(plain.stream.pages.empty()) << plain.describe();
        for (const std::string& value : absurd) {
            SCOPED_TRACE(option.name + "=" + value);
            const FilterOutcome run = print("1", option.enabler + " " + option.name + "=" + value);
            expectPrinted(run, plain.stream.pages.size());
            expectSamePages(run, plain);
            EXPECT_FALSE(run.loggedWith("[Error] Option " + option.name + ": value").empty())
                << run.describe();
        }
    }
    const FilterOutcome plain = print("1", "");
    for (const std::string& copies : absurd) {
        SCOPED_TRACE("copies " + copies);
        const FilterOutcome run = print(copies, "");
        expectPrinted(run, plain.stream.pages.size());
        expectSamePages(run, plain);
        EXPECT_GE(run.stream.jobHeader.copies, 1);
        EXPECT_LE(run.stream.jobHeader.copies, 999);
    }
}

TEST(FaultInjection, AHeaderWhoseLineLengthLiesPrintsOnASmallServer) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' shadow memory does not fit in 1 GB of address space";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the sanitizers' shadow memory does not fit in 1 GB of address space";
#endif
#endif
    // The driver fuzz target's input: 7 bytes of job settings (poster of 4
    // on A5), then a raster stream after its sync word "2SaR". A later page
    // header claims lines of 4 GB, which libcups tries to allocate itself.
    const std::string input = qvtest::readFile(std::string(QV_SOURCE_DIR) +
                                               "/fuzz/corpus/driver/regress_libcups_line_length");
    ASSERT_GT(input.size(), 7u);
    qvtest::TempDir tmp;
    FilterRequest request;
    request.tmpDir = tmp.path();
    request.options = "PosterEnabled=True PagesPerPoster=4 PageSize=A5";
    request.stdinData = "2SaR" + input.substr(7);
    request.addressSpaceLimit = 1LL << 30;
    const FilterOutcome run = qve2e::runFilter(request);
    expectPrinted(run, 4);
    EXPECT_TRUE(run.logged("[Info] Print job completed")) << run.describe();
    expectOnlyLogsIn(tmp.path());
}

}  // namespace
