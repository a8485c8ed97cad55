/*
 * Tests Booklet, which takes page images through addImage and keeps some in memory, within a count
 * and a byte budget. It parks the rest in files under TMPDIR. After setDestSize, each nextPage
 * call hands out one side holding two pages, until it returns an empty image. The tests fill a
 * booklet, size it and drain it, then compare the page number read from each half of each side
 * with an order that foldOrder builds independently. Parked files are checked by listing a private
 * TMPDIR, both after a full drain and when a booklet is destroyed early.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "image/Booklet.h"
#include "tests/unit/ImageTestSupport.h"
#include "tests/unit/LayoutTestSupport.h"

using image_test::LogCapture;
using image_test::TempDir;
using layout_test::describe;
using layout_test::flatImage;
using layout_test::levelsIn;

namespace {

// Points TMPDIR at a private directory for one test, so parked page files
// can be listed, and puts the previous value back afterwards.
class PrivateTempDir {
  public:
    // dir_ is declared before tmpdir_, so the directory exists before TMPDIR points at it, and it
    // is removed only after the old TMPDIR value is back.
    PrivateTempDir() : tmpdir_("TMPDIR", dir_.path()) {}
    const std::string& path() const { return dir_.path(); }
    std::vector<std::string> files() const { return qvtest::listDirectory(path()); }

  private:
    TempDir dir_;
    qvtest::ScopedEnvironment tmpdir_;
};

// Sides are three times the page size in each direction: 60 = 3 * 20 and 84 = 3 * 28.
constexpr int kPageWidth = 20;
constexpr int kPageHeight = 28;
constexpr int kSideWidth = 60;
constexpr int kSideHeight = 84;

// Page n is flat at level n: each half of a side shows which page it holds.
void addPages(Booklet& booklet, int count) {
    for (int number = 1; number <= count; ++number) {
        // Every sample of the page is set to its page number, so the levels in a half of an output
        // side name the page it holds.
        Image page = flatImage(kPageWidth, kPageHeight, {static_cast<uint8_t>(number)});
        booklet.addImage(page);
        // addImage takes over the page's samples and leaves the caller's image empty.
        EXPECT_TRUE(page.data.empty());
    }
}

// Page numbers in the left and right half of a side; 0 for a blank half.
using Side = std::pair<int, int>;

int pageIn(const std::set<int>& levels) {
    if (levels.empty()) {
        // An empty set reads as page 0, the same number foldOrder uses for a padding slot.
        return 0;
    }
    // A half showing several levels fails the test, but the smallest level is still returned so
    // the comparison goes on.
    EXPECT_EQ(levels.size(), 1u) << "half holds " << describe(levels);
    return *levels.begin();
}

Side readSide(const Image& side) {
    // With an odd width, the right half gets the extra column, since it spans width - half.
    const int half = side.width / 2;
    return {pageIn(levelsIn(side, 0, 0, 0, half, side.height)),
            pageIn(levelsIn(side, 0, half, 0, side.width - half, side.height))};
}

std::vector<Side> produceAll(Booklet& booklet) {
    std::vector<Side> sides;
    for (Image side = booklet.nextPage(); !side.data.empty(); side = booklet.nextPage()) {
        // A wholly blank side, such as the back of a one-page booklet, is exempt from the size
        // check.
        if (!side.isBlank()) {
            // Portrait pages stand side by side on a side turned to landscape.
            EXPECT_EQ(side.width, kSideHeight);
            EXPECT_EQ(side.height, kSideWidth);
        }
        sides.push_back(readSide(side));
        // This cap stops a booklet that never returns an empty image from looping forever; the
        // mismatch then shows up in the comparison.
        if (sides.size() > 1000) {
            break;
        }
    }
    return sides;
}

// Folding order built another way: the sheets of a left-bound booklet take
// the outermost remaining pages, the front with the last page on the left,
// the back with the first on the left. Right binding mirrors each side.
std::vector<Side> foldOrder(int pages, bool leftBinding) {
    std::deque<int> remaining;
    // Slots run up to the next multiple of four: 5 pages give 8 slots on 2 sheets, and slots past
    // the last page read as 0.
    for (int number = 1; number <= (pages + 3) / 4 * 4; ++number) {
        remaining.push_back(number);
    }
    // take pulls the next number from the back of the remaining slots when last is true, and from
    // the front otherwise.
    auto take = [&](bool last) {
        const int number = last ? remaining.back() : remaining.front();
        last ? remaining.pop_back() : remaining.pop_front();
        return number <= pages ? number : 0;
    };
    std::vector<Side> sides;
    while (!remaining.empty()) {
        // Worked for 8 pages with left binding, the first sheet takes 8, 1, 2 and 7, giving sides
        // {8,1} and {2,7}; the second sheet takes 6, 3, 4 and 5. For 5 pages, slots 8, 7 and 6
        // become 0, giving {0,1}, {2,0}, {0,3} and {4,5}.
        const int frontLeft = take(true);
        const int frontRight = take(false);
        const int backLeft = take(false);
        const int backRight = take(true);
        sides.push_back(leftBinding ? Side{frontLeft, frontRight} : Side{frontRight, frontLeft});
        sides.push_back(leftBinding ? Side{backLeft, backRight} : Side{backRight, backLeft});
    }
    return sides;
}

TEST(BookletTest, SidesComeOutInFoldOrder) {
    // 31 pages go past the 30 kept in memory in the parking test, so the fold order is also
    // checked across a page read back from disk.
    for (int pages : {1, 2, 5, 8, 31}) {
        for (bool leftBinding : {true, false}) {
            SCOPED_TRACE(std::to_string(pages) + " pages, " + (leftBinding ? "left" : "right") +
                         " binding");
            PrivateTempDir temp;
            Booklet booklet;
            booklet.leftBinding = leftBinding;
            addPages(booklet, pages);
            // sheetCount is known as soon as the pages are added, before any size is set: four
            // pages per sheet, rounded up.
            EXPECT_EQ(booklet.sheetCount, (pages + 3) / 4);
            booklet.setDestSize(kSideWidth, kSideHeight);

            EXPECT_EQ(produceAll(booklet), foldOrder(pages, leftBinding));
            EXPECT_TRUE(booklet.nextPage().data.empty());
            // Draining every side must leave no parked file behind.
            EXPECT_TRUE(temp.files().empty());
        }
    }
}

// The sides are written out by hand, so the expected order does not rest on foldOrder alone.
TEST(BookletTest, EightAndFivePagesGiveTheDocumentedSides) {
    const struct {
        int pages;
        bool leftBinding;
        std::vector<Side> sides;
    } cases[] = {
        {8, true, {{8, 1}, {2, 7}, {6, 3}, {4, 5}}},
        {8, false, {{1, 8}, {7, 2}, {3, 6}, {5, 4}}},
        {5, true, {{0, 1}, {2, 0}, {0, 3}, {4, 5}}},
        {1, true, {{0, 1}, {0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.pages) + " pages");
        Booklet booklet;
        booklet.leftBinding = c.leftBinding;
        addPages(booklet, c.pages);
        booklet.setDestSize(kSideWidth, kSideHeight);
        EXPECT_EQ(produceAll(booklet), c.sides);
    }
}

TEST(BookletTest, LogsEachSideCountingSheetsDown) {
    LogCapture log;
    Booklet booklet;
    addPages(booklet, 8);
    booklet.setDestSize(kSideWidth, kSideHeight);
    produceAll(booklet);

    const std::string text = log.contents();
    EXPECT_NE(text.find("Booklet destination size set to 60x84"), std::string::npos);
    // Each search starts where the previous line matched, so the lines must appear in this order;
    // once one is missing, every later search starts from npos and fails too.
    size_t at = 0;
    // With 8 pages there are two sheets, logged as 2 and then 1 even though they are produced
    // first to last.
    for (const char* line : {"Processing booklet page 2: frontLeft=8, frontRight=1",
                             "Processing booklet page 2: backLeft=2, backRight=7",
                             "Processing booklet page 1: frontLeft=6, frontRight=3",
                             "Processing booklet page 1: backLeft=4, backRight=5"}) {
        at = text.find(line, at);
        EXPECT_NE(at, std::string::npos) << line << " missing or out of order";
    }
}

TEST(BookletTest, LandscapePagesAreStackedOnAPortraitSide) {
    Booklet booklet;
    for (int number = 1; number <= 2; ++number) {
        // Swapping width and height makes each page landscape, 28 wide and 20 high.
        Image page = flatImage(kPageHeight, kPageWidth, {static_cast<uint8_t>(number)});
        booklet.addImage(page);
    }
    booklet.setDestSize(kSideWidth, kSideHeight);

    const Image front = booklet.nextPage();
    // Landscape pages keep the side portrait at 60x84 and stack the two pages vertically instead
    // of side by side.
    ASSERT_EQ(front.width, kSideWidth);
    ASSERT_EQ(front.height, kSideHeight);
    // Front of a two-page booklet: page 4 (blank) above, page 1 below.
    EXPECT_TRUE(levelsIn(front, 0, 0, 0, kSideWidth, kSideHeight / 2).empty());
    EXPECT_EQ(levelsIn(front, 0, 0, kSideHeight / 2, kSideWidth, kSideHeight / 2),
              std::set<int>{1});
}

TEST(BookletTest, PagesBeyondThirtyAreParkedAndTheirFilesRemovedWhenRead) {
    PrivateTempDir temp;
    Booklet booklet;
    addPages(booklet, 31);

    // With default settings only the thirty-first page is parked; the first 30 stay in memory.
    for (int index = 0; index < 30; ++index) {
        EXPECT_FALSE(booklet.images[static_cast<size_t>(index)].savedToDisk) << index;
    }
    const Image& last = booklet.images.back();
    ASSERT_TRUE(last.savedToDisk);
    EXPECT_TRUE(last.data.empty());
    // Checking capacity rather than size proves the buffer was released, not just cleared.
    EXPECT_EQ(last.data.capacity(), 0u) << "a parked page's memory goes back";
    EXPECT_EQ(last.width, kPageWidth);
    // rfind at position 0 is a prefix test: the file lies in the private TMPDIR and its name
    // starts with image_.
    EXPECT_EQ(last.tempFilePath.rfind(temp.path() + "/image_", 0), 0u) << last.tempFilePath;
    EXPECT_EQ(temp.files().size(), 1u);

    booklet.setDestSize(kSideWidth, kSideHeight);
    // Page 31 sits on the back of sheet 0 (left binding: 2 and 31).
    booklet.nextPage();
    EXPECT_EQ(temp.files().size(), 1u);
    const Image back = booklet.nextPage();
    EXPECT_EQ(readSide(back), Side(2, 31));
    EXPECT_TRUE(temp.files().empty());
}

TEST(BookletTest, ParkedFilesAreRemovedWhenTheJobEndsEarly) {
    PrivateTempDir temp;
    {
        Booklet booklet;
        // Pages 31 to 40 are parked, one file each.
        addPages(booklet, 40);
        EXPECT_EQ(temp.files().size(), 10u);
        booklet.setDestSize(kSideWidth, kSideHeight);
        booklet.nextPage();  // uses page 40
        booklet.nextPage();  // uses page 39
        // The first sheet of 40 pages holds 40, 1, 2 and 39, so two parked pages have been read
        // back and their files removed.
        EXPECT_EQ(temp.files().size(), 8u);
    }
    // Destroying the booklet removed the eight files that were never read.
    EXPECT_TRUE(temp.files().empty());
    {
        Booklet booklet;
        addPages(booklet, 33);
        // 33 pages park three, and this booklet is destroyed without setDestSize or any nextPage
        // call.
        EXPECT_EQ(temp.files().size(), 3u);
    }
    EXPECT_TRUE(temp.files().empty());
}

TEST(BookletTest, TheByteBudgetCountsCompressedBytes) {
    PrivateTempDir temp;
    {
        // Noise does not compress: three pages fill a budget of three and a half.
        Booklet booklet;
        // The budget is 7 * 20 * 28 / 2 = 1960 bytes, three and a half raw 560-byte pages; a
        // fourth noise page would bring the total to 2240.
        booklet.maxBytesInMemory = 7 * kPageWidth * kPageHeight / 2;
        for (int number = 1; number <= 8; ++number) {
            Image page = flatImage(kPageWidth, kPageHeight, {0});
            // Each page gets different noise derived from its number, so nothing compresses.
            page.data = image_test::patternSamples(page.data.size(), number);
            booklet.addImage(page);
        }
        for (size_t index = 0; index < booklet.images.size(); ++index) {
            // Pages 4 to 8, at indexes 3 to 7, are parked.
            EXPECT_EQ(booklet.images[index].savedToDisk, index >= 3) << index;
        }
        EXPECT_EQ(temp.files().size(), 5u);
        EXPECT_LE(booklet.bytesInMemory(), static_cast<size_t>(booklet.maxBytesInMemory));
    }
    EXPECT_TRUE(temp.files().empty());
    {
        // Flat pages compress to a few bytes: a budget below one raw page
        // still holds all of them.
        Booklet booklet;
        // The budget is 280 bytes, half a raw page.
        booklet.maxBytesInMemory = kPageWidth * kPageHeight / 2;
        addPages(booklet, 8);
        for (const Image& page : booklet.images) {
            EXPECT_FALSE(page.savedToDisk);
        }
        EXPECT_TRUE(temp.files().empty());
        EXPECT_GT(booklet.bytesInMemory(), 0u);
        EXPECT_LE(booklet.bytesInMemory(), static_cast<size_t>(booklet.maxBytesInMemory));
        booklet.setDestSize(kSideWidth, kSideHeight);
        // Pages kept compressed in memory must still decode to the same sides.
        EXPECT_EQ(produceAll(booklet), foldOrder(8, true));
    }
}

// Documents whose pages are portrait (P) or landscape (L), by page.
struct ShapeCase {
    const char* name;
    std::string shapes;
};

Image shapedPage(char shape, int number) {
    const bool landscape = shape == 'L';
    // The page is 122x86 for landscape or 86x122 for portrait, filled with per-page noise so any
    // scaling difference shows in the bytes.
    Image page = flatImage(landscape ? 122 : 86, landscape ? 86 : 122, {0});
    page.data = image_test::patternSamples(page.data.size(), static_cast<unsigned>(number));
    return page;
}

TEST(BookletTest, PagesScaledWhileCollectedGiveTheSameSides) {
    const ShapeCase documents[] = {
        {"portrait", "PPPPPPPPPPPPP"},
        {"landscape", "LLLLLLL"},
        // Each shape leads a side the other shape follows, in both bindings.
        {"mixed", "PLPLLPPLPPLLP"},
        {"mixed, parked", std::string(20, 'P') + std::string(15, 'L') + "PLLP"},
    };
    for (const ShapeCase& document : documents) {
        for (bool leftBinding : {true, false}) {
            SCOPED_TRACE(std::string(document.name) + (leftBinding ? ", left" : ", right"));
            PrivateTempDir temp;
            Booklet plain;
            Booklet scaled;
            for (Booklet* booklet : {&plain, &scaled}) {
                booklet->leftBinding = leftBinding;
                // A limit of 16 makes the 39-page mixed document park pages in both booklets.
                booklet->maxImagesInMemory = 16;
            }
            // scaled shrinks each page to its cell as it is added, which the width check below
            // confirms; plain keeps full-size pages.
            scaled.scaleToCellsOf(kSideWidth, kSideHeight);
            size_t rawBytes = 0;
            for (size_t index = 0; index < document.shapes.size(); ++index) {
                const int number = static_cast<int>(index) + 1;
                Image page = shapedPage(document.shapes[index], number);
                rawBytes += page.data.size();
                plain.addImage(page);
                // A second, identical page is built because addImage empties the one it is given.
                Image same = shapedPage(document.shapes[index], number);
                scaled.addImage(same);
            }
            // Scaled to a cell, half a side smaller than the page: far less to keep.
            EXPECT_EQ(scaled.images.front().width, document.shapes[0] == 'L' ? 60 : 42);
            EXPECT_LT(scaled.bytesInMemory(), rawBytes / 2);

            plain.setDestSize(kSideWidth, kSideHeight);
            scaled.setDestSize(kSideWidth, kSideHeight);
            int sides = 0;
            for (Image side = plain.nextPage(); !side.data.empty(); side = plain.nextPage()) {
                const Image other = scaled.nextPage();
                EXPECT_EQ(other.width, side.width) << "side " << sides;
                // Sides must match byte for byte, so scaling a page early must give exactly the
                // samples that scaling at production gives.
                EXPECT_TRUE(other.data == side.data) << "side " << sides;
                ++sides;
            }
            // Every sheet yields a front and a back, and scaled must run out at the same point as
            // plain.
            EXPECT_EQ(sides, 2 * plain.sheetCount);
            EXPECT_TRUE(scaled.nextPage().data.empty());
            EXPECT_TRUE(temp.files().empty());
        }
    }
}

TEST(BookletTest, ALostParkedFileLeavesItsCellBlank) {
    PrivateTempDir temp;
    LogCapture log;
    Booklet booklet;
    addPages(booklet, 32);
    // images[31] is page 32, the second parked page, since pages 31 and 32 lie beyond the first
    // 30.
    ASSERT_EQ(::unlink(booklet.images[31].tempFilePath.c_str()), 0);
    booklet.setDestSize(kSideWidth, kSideHeight);

    const Image front = booklet.nextPage();

    ASSERT_FALSE(front.data.empty());
    // Page 32's cell on the front of sheet 0 comes out blank instead of losing the whole side.
    EXPECT_EQ(readSide(front), Side(0, 1));
    EXPECT_TRUE(log.contains("Booklet page 32 could not be read back")) << log.contents();
    // The back, holding pages 2 and 31, reads its own parked file normally.
    EXPECT_EQ(readSide(booklet.nextPage()), Side(2, 31));
    EXPECT_TRUE(temp.files().empty());
}

TEST(BookletTest, NothingToProduceYieldsAnEmptyImage) {
    LogCapture log;
    Booklet empty;
    EXPECT_TRUE(empty.nextPage().data.empty());
    EXPECT_EQ(empty.sheetCount, 0);

    Booklet unsized;
    // Pages added without a setDestSize call give an empty image and a log line instead of a side.
    addPages(unsized, 3);
    EXPECT_TRUE(unsized.nextPage().data.empty());
    EXPECT_TRUE(log.contains("Booklet side 0x0 of format 0 cannot be produced"));
}

TEST(BookletTest, TakesTheFormatOfTheFirstPage) {
    Booklet booklet;
    // A CMYK page whose plane p is flat at level p + 1.
    Image page = flatImage(kPageWidth, kPageHeight, {1, 2, 3, 4}, Image::Format::Cmyk);
    booklet.addImage(page);
    booklet.setDestSize(kSideWidth, kSideHeight);

    const Image front = booklet.nextPage();

    EXPECT_EQ(booklet.destFormat, Image::Format::Cmyk);
    EXPECT_EQ(front.format, Image::Format::Cmyk);
    for (int plane = 0; plane < 4; ++plane) {
        // Default binding puts page 1 in the right half of the front, so each plane there shows
        // only its own level.
        EXPECT_EQ(levelsIn(front, plane, front.width / 2, 0, front.width / 2, front.height),
                  std::set<int>{plane + 1});
    }
}

}  // namespace
