/*
 * Runs the qv-rastergen tool through the shell and reads its output back with libcups to check
 * page headers, pixel values and the deliberately cut streams it can write. readPages turns a
 * raster file into a list of pages and stops after the first page whose pixels cannot all be read.
 * runTool returns the tool's exit status with stderr discarded. Each test gets a fresh mkdtemp
 * directory, which TearDown removes.
 */
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/Helpers.h"
#include "common/PrivateFile.h"

namespace {

// Deleter that lets unique_ptr close the raster handle on every return path.
struct RasterCloser {
    void operator()(cups_raster_t* raster) const { cupsRasterClose(raster); }
};

struct Page {
    cups_page_header2_t header;
    std::vector<uint8_t> pixels;
    // True only when every pixel byte the header promises was read.
    bool complete = false;
};

std::vector<Page> readPages(std::string const& path) {
    std::vector<Page> pages;
    FileDescriptor file(::open(path.c_str(), O_RDONLY));
    std::unique_ptr<cups_raster_t, RasterCloser> raster(
        cupsRasterOpen(file.get(), CUPS_RASTER_READ));
    Page page;
    while (raster && cupsRasterReadHeader2(raster.get(), &page.header)) {
        // Bytes per line times height covers the whole page; for the A4 test page that is 2480 x
        // 3508 bytes.
        page.pixels.assign(size_t(page.header.cupsBytesPerLine) * page.header.cupsHeight, 0);
        unsigned const size = unsigned(page.pixels.size());
        page.complete = cupsRasterReadPixels(raster.get(), page.pixels.data(), size) == size;
        pages.push_back(page);
        // A short page is kept so tests can see it, but reading stops there.
        if (!page.complete) {
            break;
        }
    }
    return pages;
}

// Runs qv-rastergen through the shell, as scripts use it; returns its exit status.
int runTool(std::string const& arguments) {
    // Arguments reach the shell unquoted, so callers can add redirections such as '> file'.
    std::string const command = std::string(QV_RASTERGEN_PATH) + " " + arguments + " 2>/dev/null";
    int const status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class RasterGenToolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = tempDir() + "/qv_rastergen_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        output_ = dir_ + "/out.ras";
    }
    void TearDown() override {
        std::string command = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    std::string dir_;
    std::string output_;
};

}  // namespace

TEST_F(RasterGenToolTest, WritesThePagesDescribed) {
    ASSERT_EQ(runTool("-o " + output_ +
                      " 'size=a4 dpi=300 rect=100,200,50,20,255 repeat=2'"
                      " 'size=40x30 cs=6 bg=0/0/0/9 rect=0,0,1,1,1/2/3/4'"),
              0);
    std::vector<Page> pages = readPages(output_);
    ASSERT_EQ(pages.size(), 3u);
    // A4 at 300 dpi is 2480 x 3508 dots.
    EXPECT_EQ(pages[0].header.cupsWidth, 2480u);
    EXPECT_EQ(pages[0].header.cupsHeight, 3508u);
    EXPECT_EQ(pages[0].header.HWResolution[0], 300u);
    // The rect's top-left corner at x 100, y 200 holds its value 255, while the row just above
    // stays at the 0 background.
    EXPECT_EQ(pages[0].pixels[size_t(200) * 2480 + 100], 255);
    EXPECT_EQ(pages[0].pixels[size_t(199) * 2480 + 100], 0);
    EXPECT_EQ(pages[1].pixels, pages[0].pixels);
    EXPECT_EQ(pages[2].header.cupsColorSpace, CUPS_CSPACE_CMYK);
    // Each pixel of this CMYK page is four bytes: the 1 x 1 rect gives 1,2,3,4 and the next pixel
    // shows the 0/0/0/9 background.
    EXPECT_EQ(std::vector<uint8_t>(pages[2].pixels.begin(), pages[2].pixels.begin() + 8),
              (std::vector<uint8_t>{1, 2, 3, 4, 0, 0, 0, 9}));
}

TEST_F(RasterGenToolTest, WritesToStandardOutputAndCutsStreams) {
    ASSERT_EQ(runTool("--compressed 'size=64x64 hgrad=0,0,64,64,0,255' > " + output_), 0);
    ASSERT_EQ(readPages(output_).size(), 1u);

    // Cutting the pixels of the second of three pages leaves two readable pages, the second
    // incomplete, and readPages stops there.
    ASSERT_EQ(runTool("--truncate-pixels 2:10 -o " + output_ + " 'size=64x64 repeat=3'"), 0);
    std::vector<Page> pages = readPages(output_);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_TRUE(pages[0].complete);
    EXPECT_FALSE(pages[1].complete);

    // Cutting the third page's header loses that page entirely while the second stays complete.
    ASSERT_EQ(runTool("--truncate-header 3:1 -o " + output_ + " 'size=64x64 repeat=3'"), 0);
    pages = readPages(output_);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_TRUE(pages[1].complete);
}

TEST_F(RasterGenToolTest, RejectsBadArgumentsWithStatusTwo) {
    for (std::string const& arguments :
         {std::string("'size=10x10 cs=99'"), std::string("'rect=1,1,1,1,1'"),
          std::string("--truncate-header 0:1 'size=10x10'"), std::string("--bogus"),
          std::string("-o")}) {
        EXPECT_EQ(runTool(arguments), 2) << arguments;
    }
    // Help succeeds; its text is thrown away.
    EXPECT_EQ(runTool("--help > /dev/null"), 0);
}
