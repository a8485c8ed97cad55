#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/Image.h"

// Collects the pages of a document and hands them out again as the sides of
// folded sheets: four pages per sheet, two on the front and two on the back,
// ordered so that the stacked and folded sheets read in page order.
//
// Pages beyond the in-memory limits are parked in temporary files until their
// side is produced. Every file parked here is removed again: when its page is
// read back, or by the destructor for pages never produced (a job that ends
// early), so no page of the user's document stays behind on disk.
class Booklet {
  public:
    // Default for maxBytesInMemory: with gray A4 pages at 600 dpi about 15
    // pages stay in memory, with CMYK pages three.
    static constexpr int64_t kDefaultMaxBytesInMemory = int64_t{512} << 20;

    Booklet() = default;
    // Removes the files of pages that are still parked.
    ~Booklet();
    // Parked files belong to exactly one booklet.
    Booklet(const Booklet&) = delete;
    Booklet& operator=(const Booklet&) = delete;

    // Size of a produced side in pixels.
    void setDestSize(int const& width, int const& height);
    // Takes the page over (the caller's image is left without pixel data);
    // parks it on disk when the booklet already holds maxImagesInMemory
    // pages or its pixel data would exceed maxBytesInMemory.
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
    // Pixel bytes the unparked pages may hold together before further pages
    // are parked as well.
    int64_t maxBytesInMemory = kDefaultMaxBytesInMemory;

  private:
    size_t bytesInMemory() const;
    // Moves page `number` (1-based) into `pages`, reading it back from disk
    // first if it was parked; false when the document has no such page.
    bool takePage(int number, std::vector<Image>& pages);
};
