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

}  // namespace

Booklet::~Booklet() {
    for (Image& image : images) {
        if (isParked(image)) {
            removeParkedFile(image.tempFilePath);
        }
    }
}

void Booklet::setDestSize(int const& width, int const& height) {
    destWidth = width;
    destHeight = height;
    Logger::instance().debug("Booklet destination size set to %dx%d", width, height);
}

size_t Booklet::bytesInMemory() const {
    size_t total = 0;
    for (const Image& image : images) {
        total += image.data.size();
    }
    return total;
}

void Booklet::addImage(Image& image) {
    if (images.empty()) {
        destFormat = image.format;
    }
    const bool countReached = images.size() >= static_cast<size_t>(std::max(maxImagesInMemory, 0));
    const bool bytesReached = bytesInMemory() + image.data.size() >
                              static_cast<size_t>(std::max<int64_t>(maxBytesInMemory, 0));
    if (countReached || bytesReached) {
        image.saveToDisk();
    }
    images.push_back(std::move(image));
    sheetCount = static_cast<int32_t>((images.size() + 3) / 4);
}

bool Booklet::takePage(int number, std::vector<Image>& pages) {
    if (number < 1 || static_cast<size_t>(number) > images.size()) {
        return false;
    }
    Image& page = images[static_cast<size_t>(number) - 1];
    if (isParked(page)) {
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
    const bool hasLeft = takePage(leftPage, pages);
    takePage(rightPage, pages);
    // A lone right page goes to the right (or lower) cell.
    side.nUp(pages, 2,
             hasLeft ? NUpLayout::LeftToRightTopToBottom : NUpLayout::RightToLeftBottomToTop);

    if (frontSideNext) {
        frontSideNext = false;
    } else {
        frontSideNext = true;
        ++currentSheet;
    }
    return side;
}
