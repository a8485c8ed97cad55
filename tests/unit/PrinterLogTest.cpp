/*
 * Checks the debug dumps Printer writes to the log. logJobInfo writes one line per PrintJob field
 * between start and end markers, and logPageInfo lists six CUPS raster header fields. Enumerations
 * appear as integers, booleans as true or false, and the float scale with six decimals. Each dump
 * ends with an empty message, and neither dump reaches the log once the level is above debug.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "printer/Printer.h"
#include "tests/support/PrintStreamTestSupport.h"

using namespace print_stream_test;

TEST(PrinterLog, JobDumpListsEveryFieldInOrder) {
    LogCapture log;
    PrintJob job;
    job.printerName = "qv";
    job.id = "42";
    job.docName = "report";
    job.userName = "u1";
    job.date = "2024/03/01";
    job.time = "10:15:02";
    job.inputIsPdf = false;
    job.renderMode = RenderMode::Color;
    job.copies = 1;
    job.qty = 3;
    job.pageSize = PageSize::Custom;
    job.orientation = Orientation::ReverseLandscape;
    // The margin aggregate is left, right, top, bottom, while the dump lists left, top, right,
    // bottom, so {1, 2, 3, 4} shows as left=1, top=3, right=2, bottom=4.
    job.margin = {1, 2, 3, 4};
    job.paperSource = PaperSource::Tray1;
    job.paperType = PaperType::Envelope;
    job.resolution = Resolution::Fineness;
    job.bitsPerPixel = 1;
    job.duplex = Duplex::Booklet;
    job.manualDuplex = true;
    job.quality = Quality::Fineness;
    job.tonerSaveMode = TonerSaveMode::Weak;
    job.mediaDestination = MediaDestination::Des3;
    job.scalefactor = 1.5f;
    job.skipBlankPages = true;
    job.filePath = "/tmp/in.pdf";
    job.flipHorizontal = true;
    job.nUpEnabled = true;
    job.pagesPerSide = 4;
    job.nUpLayout = NUpLayout::BottomToTopRightToLeft;
    job.posterEnabled = true;
    job.pagesPerPoster = 2;
    job.bookletEnabled = true;
    job.leftBinding = false;
    // The job is passed as an argument, so a default-constructed Printer without setJob is enough.
    Printer().logJobInfo(job);
    // The expected lines show PageSize::Custom as 255 and ReverseLandscape as 3, and the final
    // empty string is the empty message that closes the dump.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "[Debug] === Job Info Start ===",
                                  "[Debug] job.printerName = qv",
                                  "[Debug] job.id = 42",
                                  "[Debug] job.docName = report",
                                  "[Debug] job.userName = u1",
                                  "[Debug] job.date = 2024/03/01",
                                  "[Debug] job.time = 10:15:02",
                                  "[Debug] job.inputIsPdf = false",
                                  "[Debug] job.renderMode = 1",
                                  "[Debug] job.copies = 1",
                                  "[Debug] job.qty = 3",
                                  "[Debug] job.pageSize = 255",
                                  "[Debug] job.orientation = 3",
                                  "[Debug] job.margin: left=1, top=3, right=2, bottom=4",
                                  "[Debug] job.paperSource = 2",
                                  "[Debug] job.paperType = 13",
                                  "[Debug] job.resolution = 2",
                                  "[Debug] job.bitsPerPixel = 1",
                                  "[Debug] job.duplex = 3",
                                  "[Debug] job.manualDuplex = true",
                                  "[Debug] job.quality = 1",
                                  "[Debug] job.tonerSaveMode = 1",
                                  "[Debug] job.mediaDestination = 4",
                                  "[Debug] job.scalefactor = 1.500000",
                                  "[Debug] job.skipBlankPages = true",
                                  "[Debug] job.filePath = /tmp/in.pdf",
                                  "[Debug] job.flipHorizontal = true",
                                  "[Debug] job.nUpEnabled = true",
                                  "[Debug] job.pagesPerSide = 4",
                                  "[Debug] job.nUpLayout = 7",
                                  "[Debug] job.posterEnabled = true",
                                  "[Debug] job.pagesPerPoster = 2",
                                  "[Debug] job.bookletEnabled = true",
                                  "[Debug] job.leftBinding = false",
                                  "[Debug] === Job Info End ===",
                                  "",
                              }));
}

TEST(PrinterLog, PageDumpListsTheRasterHeaderFields) {
    LogCapture log;
    // Value-initialised so that every field not set here is zero.
    cups_page_header2_t header{};
    header.cupsWidth = 4960;
    header.cupsHeight = 7015;
    header.cupsBytesPerLine = 4960;
    header.cupsColorSpace = CUPS_CSPACE_K;
    header.cupsBitsPerPixel = 8;
    // CUPS_CSPACE_K and CUPS_ORIENT_90 show as their CUPS values 3 and 1.
    header.Orientation = CUPS_ORIENT_90;
    Printer().logPageInfo(header);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "[Debug] === Page Info Start ===",
                                  "[Debug] pageHeader.cupsWidth = 4960",
                                  "[Debug] pageHeader.cupsHeight = 7015",
                                  "[Debug] pageHeader.cupsBytesPerLine = 4960",
                                  "[Debug] pageHeader.cupsColorSpace = 3",
                                  "[Debug] pageHeader.cupsBitsPerPixel = 8",
                                  "[Debug] pageHeader.orientation = 1",
                                  "[Debug] === Page Info End ===",
                                  "",
                              }));
}

TEST(PrinterLog, DumpsAreDebugOnly) {
    LogCapture log;
    // At Info level both dumps must write nothing at all, the closing empty message included.
    Logger::instance().setLevel(LogLevel::Info);
    Printer printer;
    printer.logJobInfo(PrintJob());
    printer.logPageInfo(cups_page_header2_t{});
    EXPECT_TRUE(log.messages().empty());
}
