#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "image/Image.h"
#include "image/PackedPixels.h"

// Collects the pages of a document and hands them out again as the sides of
// folded sheets: four pages per sheet, two on the front and two on the back,
// ordered so that the stacked and folded sheets read in page order.
//
// Collected pages are kept compressed (PackedPixels), and once scaleToCellsOf
// has named the side size, scaled to the cell they will fill, so a long
// document costs a fraction of its raw size. Pages beyond the in-memory
// limits are parked, still compressed, in temporary files until their side
// is produced. Every file parked here is removed again: when its page is
// read back, or by the destructor for pages never produced (a job that ends
// early), so no page of the user's document stays behind on disk.
class Booklet {
  public:
    // Default for maxBytesInMemory, in compressed bytes: some hundred text
    // pages, or four A5 cells of noise, which no codec shrinks.
    static constexpr int64_t kDefaultMaxBytesInMemory = int64_t{64} << 20;

    Booklet() = default;
    // Removes the files of pages that are still parked.
    ~Booklet();
    // Parked files belong to exactly one booklet.
    Booklet(const Booklet&) = delete;
    Booklet& operator=(const Booklet&) = delete;

    // Size of a produced side in pixels.
    void setDestSize(int const& width, int const& height);
    // Pages added from now on are scaled at once to the cell they take on a
    // side of this size, the same scaling the side composition applies, so
    // the sides come out the same. The binding must be set before.
    void scaleToCellsOf(int sideWidth, int sideHeight);
    // Takes the page over (the caller's image is left without pixel data)
    // and compresses it; parks it on disk when the booklet already holds
    // maxImagesInMemory pages or its compressed data would exceed
    // maxBytesInMemory.
    void addImage(Image& image);
    // The next side, in fold order: front of sheet 0, back of sheet 0, front
    // of sheet 1, ... An image with empty data means there is none left.
    Image nextPage();

    // Pages added while the list already holds this many are parked.
    int32_t maxImagesInMemory = 30;
    // The pages, in input order: index 0 is page 1.
    std::vector<Image> images;
    // (number of pages + 3) / 4.
    int32_t sheetCount = 0;
    // Sheets whose both sides have been produced.
    int32_t currentSheet = 0;
    bool frontSideNext = true;
    // Binding on the left: pages read left to right.
    bool leftBinding = true;
    int32_t destWidth = 0;
    int32_t destHeight = 0;
    // Format of the first page added.
    Image::Format destFormat = Image::Format::Gray;
    // Bytes the unparked pages may hold together (compressed, or raw for a
    // page the codec refused) before further pages are parked as well.
    int64_t maxBytesInMemory = kDefaultMaxBytesInMemory;

    // Bytes the collected pages hold in memory now.
    size_t bytesInMemory() const;

  private:
    // What the booklet keeps of images[i] besides its sizes.
    struct CollectedPage {
        // The pixels, compressed; empty for a page kept raw in images[i].
        // A page that may follow a page of the other shape on its side also
        // carries, as a second part, its picture scaled for such a side.
        PackedPixels pixels;
        int32_t otherShapeWidth = 0;
        int32_t otherShapeHeight = 0;
    };

    // The cell size of a page that leads its side, and of one that follows
    // a leading page of the other shape; false when no side size is known.
    bool cellFor(const Image& page, bool otherShape, int& cellWidth, int& cellHeight) const;
    // Whether the page goes to its own cell (the one it takes when it leads
    // its side) while collected, and that cell's size.
    bool shrinksToOwnCell(const Image& page, int& cellWidth, int& cellHeight) const;
    void scaleToCell(Image& page) const;
    // The page scaled for a side led by a page of the other shape, when it
    // may follow another page and that cell differs; an empty image if not.
    Image scaledForOtherShape(const Image& page, int number) const;
    // Moves page `number` (1-based) into `pages`, reading it back from disk
    // first if it was parked; false when the document has no such page.
    // `leaderLandscape` is the shape of the page leading its side, if any.
    bool takePage(int number, std::vector<Image>& pages, std::optional<bool> leaderLandscape);

    // Side size pages are scaled for while they are collected; 0 for none.
    int32_t cellSideWidth_ = 0;
    int32_t cellSideHeight_ = 0;
    std::vector<CollectedPage> collected_;
};
