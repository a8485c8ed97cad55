// The layout modes of the job driver: N-up sheets, booklets (also of N-up
// sheets) and posters. They share the job frame, the page reading and the
// page output of normal print and differ in what happens between reading a
// page and sending it.

#include <utility>
#include <vector>

#include "common/CancelSignal.h"
#include "common/Logger.h"
#include "image/Booklet.h"
#include "image/LayoutGrid.h"
#include "image/NUpSheet.h"
#include "image/PackedRows.h"
#include "image/PosterPieces.h"
#include "job/MediaTables.h"
#include "printer/Printer.h"

namespace {

bool isSupportedPagesPerPoster(int pagesPerPoster) {
    return pagesPerPoster >= 1 && pagesPerPoster <= Image::kMaxPosterPieces;
}

}  // namespace

bool Printer::sendingStopped() const {
    return CancelSignal::requested() || outputFailed();
}

PageArea Printer::jobPrintableArea() const {
    return getPrintableArea(job_.pageSize, job_.margin, job_.resolution, job_.orientation);
}

void Printer::sendNextSide(RasterSession& session, Image& side) {
    ++session.sentCount;
    if (session.sentCount == 1) {
        startSendImage();
    }
    sendImage(side, session.sentCount);
}

void Printer::printNUp(RasterSession& session) {
    Logger& log = Logger::instance();
    // A request the composition would refuse is caught before any page is
    // read, so the job prints its pages one per side instead of blank sheets.
    if (!isSupportedPagesPerSide(job_.pagesPerSide) || !isKnownLayout(job_.nUpLayout)) {
        if (job_.pagesPerSide == 1) {
            log.warning("N-Up with 1 page per side: the pages are printed one per side");
        } else if (!isSupportedPagesPerSide(job_.pagesPerSide)) {
            log.error(
                "Unsupported pagesPerSide: %d (2, 4 or 9), the pages are printed one per side",
                job_.pagesPerSide);
        } else {
            log.error("Unsupported N-Up layout: %d, the pages are printed one per side",
                      toInt(job_.nUpLayout));
        }
        if (job_.bookletEnabled) {
            printBooklet(session);
        } else if (job_.posterEnabled) {
            printPoster(session);
        } else {
            printNormal(session);
        }
        return;
    }

    log.info("Start N-Up print");
    session.sentCount = 0;
    Booklet booklet;
    Booklet* sheetBooklet = nullptr;
    if (job_.bookletEnabled) {
        job_.duplex = Duplex::Booklet;
        booklet.leftBinding = job_.leftBinding;
        // A custom page size is only settled by the last page read, so the
        // side size is not known while the sheets are collected.
        if (job_.pageSize != PageSize::Custom) {
            const PageArea area = jobPrintableArea();
            booklet.scaleToCellsOf(area.width, area.height);
        }
        sheetBooklet = &booklet;
    }

    // Sheets are drawn while their pages are read, except where the pages
    // decide the sheet: a custom sheet size is settled only by the pages of
    // the first sheet, and a sheet too small for a grid is refused by the
    // composition, which then prints the pages one per side.
    const PageArea area = jobPrintableArea();
    if (job_.pageSize == PageSize::Custom || area.width < 3 || area.height < 3) {
        collectNUpSheets(session, sheetBooklet);
    } else {
        drawNUpSheets(session, sheetBooklet);
    }

    if (sendingStopped()) {
        // A cancelled job prints no further sheet and no booklet; the
        // booklet removes the pages it parked when it goes.
        if (session.sentCount > 0) {
            endSendImage();
        }
        return;
    }
    if (sheetBooklet != nullptr) {
        printBookletSides(session, booklet);
    } else if (session.sentCount > 0) {
        endSendImage();
    }
}

void Printer::drawNUpSheets(RasterSession& session, Booklet* booklet) {
    Logger& log = Logger::instance();
    const PageArea area = jobPrintableArea();
    NUpSheet sheet(job_.pagesPerSide, job_.nUpLayout, area.width, area.height);
    Image turnBuffer;
    const PageRowSink sink{[&](int width, int height) { sheet.beginPage(width, height); },
                           [&](int row, const uint8_t* samples) { sheet.drawRow(row, samples); }};
    while (readPageRows(session, turnBuffer, sink)) {
        sheet.endPage();
        if (sheet.isFull()) {
            log.info("Start create N-Up image");
            sendNUpSheet(session, sheet.finishSheet(), booklet);
        }
    }
    // A page whose rows ended early leaves nothing on the sheet.
    sheet.dropPage();
    if (sheet.pageCount() > 0 && !sendingStopped()) {
        sendNUpSheet(session, sheet.finishSheet(), booklet);
    }
}

void Printer::collectNUpSheets(RasterSession& session, Booklet* booklet) {
    Logger& log = Logger::instance();
    std::vector<Image> pages;
    pages.reserve(static_cast<size_t>(job_.pagesPerSide));
    while (true) {
        Image page;
        if (!readPage(session, page, false)) {
            break;
        }
        if (session.sentCount == 0 && job_.pageSize == PageSize::Custom) {
            calculateCustomPageSize(page);
        }
        if (job_.orientation == Orientation::Landscape) {
            page.rotate90Angle();
        }
        if (job_.flipHorizontal) {
            log.info("Start flip image horizontally");
            page.flipHorizontal();
        }
        if (!pages.empty()) {
            shrinkToNUpCell(page, pages.front());
        }
        pages.push_back(std::move(page));
        if (pages.size() == static_cast<size_t>(job_.pagesPerSide)) {
            log.info("Start create N-Up image");
            emitNUpSheet(session, pages, booklet);
        }
    }
    if (!pages.empty() && !sendingStopped()) {
        emitNUpSheet(session, pages, booklet);
    }
}

void Printer::shrinkToNUpCell(Image& page, const Image& firstPage) const {
    // The sheet's first page stays as it is: its shape decides the grid.
    // Every later page goes to its cell size at once (the size the
    // composition would scale it to), so a sheet in the making holds one
    // full page instead of pagesPerSide of them.
    const PageArea area = jobPrintableArea();
    int cellWidth = 0;
    int cellHeight = 0;
    if (Image::nUpCellSize(job_.pagesPerSide, firstPage, area.width, area.height, cellWidth,
                           cellHeight) &&
        (page.width != cellWidth || page.height != cellHeight)) {
        page.scaleTo(cellWidth, cellHeight, true);
    }
}

void Printer::emitNUpSheet(RasterSession& session, std::vector<Image>& pages, Booklet* booklet) {
    Logger& log = Logger::instance();
    std::vector<Image> units;
    {
        const PageArea area = jobPrintableArea();
        Image sheet;
        sheet.resize(area.width, area.height, area.width, pages.front().format);
        if (sheet.nUp(pages, job_.pagesPerSide, job_.nUpLayout)) {
            units.push_back(std::move(sheet));
        } else {
            // The pages are still in the list, untouched: none is lost.
            log.error("Failed to compose an N-Up sheet of %zu pages, they are printed one per side",
                      pages.size());
            units = std::move(pages);
        }
        pages.clear();
    }
    for (Image& unit : units) {
        sendNUpSheet(session, unit, booklet);
        unit = Image();
    }
}

void Printer::sendNUpSheet(RasterSession& session, Image& sheet, Booklet* booklet) {
    if (booklet != nullptr) {
        booklet->addImage(sheet);
    } else if (!sendingStopped()) {
        sendNextSide(session, sheet);
    }
}

void Printer::printBooklet(RasterSession& session) {
    Logger& log = Logger::instance();
    log.info("Start booklet print");
    session.sentCount = 0;
    job_.duplex = Duplex::Booklet;
    Booklet booklet;
    booklet.leftBinding = job_.leftBinding;
    // Booklet mode never changes the page size, so the sides are known now.
    const PageArea area = jobPrintableArea();
    booklet.scaleToCellsOf(area.width, area.height);

    while (true) {
        Image page;
        if (!readPage(session, page, false)) {
            break;
        }
        if (job_.orientation == Orientation::Landscape) {
            page.rotate90Angle();
        }
        if (job_.flipHorizontal) {
            log.info("Start flip image horizontally");
            page.flipHorizontal();
        }
        booklet.addImage(page);
    }
    if (sendingStopped()) {
        // Nothing of a cancelled booklet is printed; the booklet removes the
        // pages it parked when it goes.
        return;
    }
    printBookletSides(session, booklet);
}

void Printer::printBookletSides(RasterSession& session, Booklet& booklet) {
    Logger& log = Logger::instance();
    if (booklet.sheetCount == 0) {
        log.warning("No images read for booklet printing");
        return;
    }
    log.info("Total images read for booklet printing: %zu", booklet.images.size());
    const PageArea area = jobPrintableArea();
    booklet.setDestSize(area.width, area.height);
    while (!sendingStopped()) {
        // Each side goes before the next is composed, and so does the turn
        // buffer the page output keeps: a side and its turned copy need not
        // share memory with the next side and its two pages.
        std::vector<uint8_t>().swap(buffers_.work);
        Image side = booklet.nextPage();
        if (side.data.empty()) {
            break;
        }
        sendNextSide(session, side);
    }
    if (session.sentCount > 0) {
        endSendImage();
    }
}

void Printer::printPoster(RasterSession& session) {
    Logger& log = Logger::instance();
    const int pieceCount = job_.pagesPerPoster;
    if (!isSupportedPagesPerPoster(pieceCount)) {
        log.error("Unsupported pagesPerPoster: %d (1 to %d), each page is printed on one sheet",
                  pieceCount, Image::kMaxPosterPieces);
        printNormal(session);
        return;
    }

    log.info("Start poster print");
    session.sentCount = 0;
    // A page is held compressed while its pieces are cut one by one into
    // the same piece image: the enlarged page is never made.
    PackedRows pageRows;
    PosterPieces pieces;
    bool planned = false;
    const PageRowSink sink{
        [&](int width, int height) {
            if (session.sentCount == 0 && job_.pageSize == PageSize::Custom) {
                calculateCustomPageSize(static_cast<int>(session.header.cupsWidth),
                                        static_cast<int>(session.header.cupsHeight));
            }
            log.info("Start split poster image into %d pages", pieceCount);
            PageArea area = jobPrintableArea();
            if (pieceCount == 2) {
                std::swap(area.width, area.height);
            }
            planned = pieces.plan(pieceCount, width, height, area.width, area.height);
            pageRows.start(width, height);
        },
        [&](int, const uint8_t* samples) { planned = planned && pageRows.add(samples); }};
    const PosterPieces::RowSource pageRow = [&](int row) { return pageRows.row(row); };
    Image turnBuffer;
    Image piece;
    while (readPageRows(session, turnBuffer, sink)) {
        const int pageNumber = session.sentCount + 1;
        if (!planned || !pageRows.finish()) {
            log.error("Failed to split poster image into pages");
            break;
        }
        // Counted only once it has pieces, so a job whose first page cannot
        // be split writes nothing at all, not a lone job trailer.
        session.sentCount = pageNumber;
        if (pageNumber == 1) {
            startSendImage();
            logPageInfo(session.header);
        }
        bool cut = true;
        for (int i = 0; i < pieces.count() && cut; ++i) {
            if (i > 0 && sendingStopped()) {
                break;
            }
            cut = pieces.cut(i, pageRow, piece);
            if (cut) {
                log.info("Printing poster page %d of original page %d", i + 1, pageNumber);
                sendImage(piece, session.sentCount);
            }
        }
        if (!cut) {
            log.error("Failed to split poster image into pages");
            break;
        }
    }
    if (session.sentCount > 0) {
        endSendImage();
    }
}
