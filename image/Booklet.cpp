#include "image/Booklet.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/Logger.h"

namespace {

// Removes a parked page's file; a file that is already gone is fine.
void removeParkedFile(const std::string& path) {
    if (::unlink(path.c_str()) == 0) {
        Logger::instance().debug("Removed parked page file %s", path.c_str());
    } else if (errno != ENOENT) {
        Logger::instance().error("Could not remove parked page file %s: %s", path.c_str(),
                                 std::strerror(errno));
    }
}

bool isParked(const Image& image) {
    return image.savedToDisk && !image.tempFilePath.empty();
}

// The shape by which a side's first page lays the side out (Image::nUp).
bool isLandscape(const Image& image) {
    return image.width >= image.height;
}

bool holdsAllPixels(const Image& image) {
    return !image.data.empty() && image.data.size() == image.dataSize();
}

}  // namespace

Booklet::~Booklet() {
    // Compressed pages remove their own files; raw pages parked by
    // Image::saveToDisk are removed here.
    for (size_t index = 0; index < images.size(); ++index) {
        const bool packed = index < collected_.size() && collected_[index].pixels.holdsPage();
        if (!packed && isParked(images[index])) {
            removeParkedFile(images[index].tempFilePath);
        }
    }
}

void Booklet::setDestSize(int const& width, int const& height) {
    destWidth = width;
    destHeight = height;
    Logger::instance().debug("Booklet destination size set to %dx%d", width, height);
}

void Booklet::scaleToCellsOf(int sideWidth, int sideHeight) {
    cellSideWidth_ = sideWidth;
    cellSideHeight_ = sideHeight;
}

size_t Booklet::bytesInMemory() const {
    size_t total = 0;
    for (const Image& image : images) {
        total += image.data.size();
    }
    for (const CollectedPage& page : collected_) {
        total += page.pixels.bytesInMemory();
    }
    return total;
}

bool Booklet::cellFor(const Image& page, bool otherShape, int& cellWidth, int& cellHeight) const {
    if (cellSideWidth_ < 1 || cellSideHeight_ < 1) {
        return false;
    }
    // The cell depends on the leading page's shape alone.
    Image leader;
    leader.width = otherShape ? page.height : page.width;
    leader.height = otherShape ? page.width : page.height;
    if (otherShape && isLandscape(leader) == isLandscape(page)) {
        return false;  // a square page has no other shape
    }
    return Image::nUpCellSize(2, leader, cellSideWidth_, cellSideHeight_, cellWidth, cellHeight);
}

bool Booklet::shrinksToOwnCell(const Image& page, int& cellWidth, int& cellHeight) const {
    // A page that would lay its side out differently once scaled (its cell
    // has the other shape), or that its cell would enlarge, stays as it is.
    return holdsAllPixels(page) && cellFor(page, false, cellWidth, cellHeight) &&
           (cellWidth >= cellHeight) == isLandscape(page) &&
           static_cast<int64_t>(cellWidth) * cellHeight <
               static_cast<int64_t>(page.width) * page.height;
}

void Booklet::scaleToCell(Image& page) const {
    int cellWidth = 0;
    int cellHeight = 0;
    if (shrinksToOwnCell(page, cellWidth, cellHeight)) {
        page.scaleTo(cellWidth, cellHeight, true);
    }
}

Image Booklet::scaledForOtherShape(const Image& page, int number) const {
    // With left binding the even pages come first on their side, with right
    // binding the odd ones; the others follow whichever page leads. A page
    // kept at its own size serves any side as it is.
    const bool mayFollow = (number % 2 == 1) == leftBinding;
    int ownWidth = 0;
    int ownHeight = 0;
    int cellWidth = 0;
    int cellHeight = 0;
    Image scaled;
    if (mayFollow && shrinksToOwnCell(page, ownWidth, ownHeight) &&
        cellFor(page, true, cellWidth, cellHeight) &&
        (cellWidth != ownWidth || cellHeight != ownHeight)) {
        scaled = page.scaledTo(cellWidth, cellHeight, true);
    }
    return scaled;
}

void Booklet::addImage(Image& image) {
    if (images.empty()) {
        destFormat = image.format;
    }
    const int number = static_cast<int>(images.size()) + 1;
    CollectedPage collected;
    // The other-shape picture is packed before the page itself is scaled,
    // so the page is never held beside both of its scaled copies.
    PackedPixels otherShapePixels;
    int32_t otherShapeWidth = 0;
    int32_t otherShapeHeight = 0;
    {
        const Image otherShape = scaledForOtherShape(image, number);
        if (holdsAllPixels(otherShape) &&
            otherShapePixels.pack(otherShape.data.data(), otherShape.data.size())) {
            otherShapeWidth = otherShape.width;
            otherShapeHeight = otherShape.height;
        }
    }
    scaleToCell(image);
    if (holdsAllPixels(image) && collected.pixels.pack(image.data.data(), image.data.size())) {
        std::vector<uint8_t>().swap(image.data);
        if (otherShapeWidth > 0 && collected.pixels.append(std::move(otherShapePixels))) {
            collected.otherShapeWidth = otherShapeWidth;
            collected.otherShapeHeight = otherShapeHeight;
        }
    }

    const size_t pageBytes = collected.pixels.bytesInMemory() + image.data.size();
    const bool countReached = images.size() >= static_cast<size_t>(std::max(maxImagesInMemory, 0));
    const bool bytesReached =
        bytesInMemory() + pageBytes > static_cast<size_t>(std::max<int64_t>(maxBytesInMemory, 0));
    if (countReached || bytesReached) {
        if (!collected.pixels.holdsPage()) {
            image.saveToDisk();
        } else if (collected.pixels.park()) {
            image.tempFilePath = collected.pixels.path();
            image.savedToDisk = true;
        }
    }
    images.push_back(std::move(image));
    collected_.push_back(std::move(collected));
    sheetCount = static_cast<int32_t>((images.size() + 3) / 4);
}

bool Booklet::takePage(int number, std::vector<Image>& pages, std::optional<bool> leaderLandscape) {
    if (number < 1 || static_cast<size_t>(number) > images.size()) {
        return false;
    }
    const size_t index = static_cast<size_t>(number) - 1;
    Image& page = images[index];
    CollectedPage& collected = collected_[index];
    if (collected.pixels.holdsPage()) {
        std::vector<size_t> partSizes{page.dataSize()};
        size_t wanted = 0;
        if (collected.otherShapeWidth > 0) {
            Image otherShape;
            otherShape.width = collected.otherShapeWidth;
            otherShape.height = collected.otherShapeHeight;
            otherShape.bytesPerLine = otherShape.width;
            otherShape.channels = page.channels;
            partSizes.push_back(otherShape.dataSize());
            // Following a page of the other shape, it takes that side's cell.
            if (leaderLandscape && *leaderLandscape != isLandscape(page)) {
                wanted = 1;
                page.width = otherShape.width;
                page.height = otherShape.height;
                page.bytesPerLine = otherShape.bytesPerLine;
            }
        }
        if (!collected.pixels.unpack(page.data, partSizes, wanted)) {
            Logger::instance().error("Booklet page %d could not be read back, its cell stays blank",
                                     number);
        }
    } else if (isParked(page)) {
        page.loadFromDisk();
        if (page.data.size() < page.dataSize()) {
            // Its cell stays blank; the file, if any is left, still holds
            // the user's page and goes now.
            Logger::instance().error("Booklet page %d could not be read back, its cell stays blank",
                                     number);
            removeParkedFile(page.tempFilePath);
        }
    }
    pages.push_back(std::move(page));
    // The list keeps the page's sizes only; it no longer owns a file.
    page.tempFilePath.clear();
    page.savedToDisk = false;
    return true;
}

Image Booklet::nextPage() {
    Logger& log = Logger::instance();
    Image side;
    if (sheetCount == 0 || currentSheet >= sheetCount) {
        return side;
    }
    if (destWidth < 1 || destHeight < 1 || Image::channelNum(destFormat) < 1) {
        log.error("Booklet side %dx%d of format %d cannot be produced", destWidth, destHeight,
                  static_cast<int>(destFormat));
        return side;
    }
    side.resize(destWidth, destHeight, destWidth, destFormat);

    const int lastPage = 4 * sheetCount;
    const int sheet = currentSheet;
    const int outer = frontSideNext ? lastPage - 2 * sheet : lastPage - 2 * sheet - 1;
    const int inner = frontSideNext ? 2 * sheet + 1 : 2 * sheet + 2;
    // Left binding puts the higher page of a front and the lower page of a
    // back on the left; right binding mirrors that.
    const bool outerOnLeft = leftBinding == frontSideNext;
    const int leftPage = outerOnLeft ? outer : inner;
    const int rightPage = outerOnLeft ? inner : outer;
    log.debug(frontSideNext ? "Processing booklet page %d: frontLeft=%d, frontRight=%d"
                            : "Processing booklet page %d: backLeft=%d, backRight=%d",
              sheetCount - currentSheet, leftPage, rightPage);

    std::vector<Image> pages;
    if (takePage(leftPage, pages, std::nullopt)) {
        // The right page is read back only once the left one is drawn, so
        // the side never holds both of them besides itself.
        const bool leaderLandscape = isLandscape(pages.front());
        side.nUp(pages, 2, NUpLayout::LeftToRightTopToBottom,
                 [&](std::vector<Image>& list) { takePage(rightPage, list, leaderLandscape); });
    } else {
        // A lone right page goes to the right (or lower) cell.
        takePage(rightPage, pages, std::nullopt);
        side.nUp(pages, 2, NUpLayout::RightToLeftBottomToTop);
    }

    if (frontSideNext) {
        frontSideNext = false;
    } else {
        frontSideNext = true;
        ++currentSheet;
    }
    return side;
}
