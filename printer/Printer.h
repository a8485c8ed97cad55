#pragma once

#include <cups/raster.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "color/BandRasterizer.h"
#include "common/SpoolerStatus.h"
#include "image/Image.h"
#include "image/ImageKernels.h"
#include "job/PrintJob.h"
#include "printer/JbigEncoder.h"

class Booklet;

// The printer: turns one job into the print stream. The stream opens with a
// PJL job header, switches to QVPDL (a 32-byte job header, one page block of
// 128-row bands per page) and closes with the QVPDL end and a second UEL.
//
// Every writer reads its settings from the printer's own copy of the job and
// emits its bytes through the byte sink (writePrintData), which writes to the
// output stream (standard output unless redirected) and mirrors every byte to
// the logger's print-data copy. Multi-byte QVPDL fields are big-endian.
class Printer {
  public:
    // The output stream is borrowed, never closed; nullptr means stdout.
    explicit Printer(std::FILE* output = stdout);

    // The job copy every writer reads. doJob replaces it at the start of a job.
    const PrintJob& job() const { return job_; }
    void setJob(const PrintJob& job) { job_ = job; }

    std::FILE* output() const { return output_; }
    void setOutput(std::FILE* output);
    // True once a write or flush of the output stream has failed.
    bool outputFailed() const { return outputFailed_; }

    // The spooler's status lines: progress, a PAGE line per printed side, and
    // an error when the job prints nothing because its input is unreadable.
    SpoolerStatus& status() { return status_; }

    // True when every enumerated setting of the job copy has a row in the
    // name and PJL tables the writers look it up in; logs each one that has not.
    bool checkJobSettings() const;

    // ---- Job driver ----

    // Reads the job's raster stream page by page, lays the pages out by print
    // mode and writes the whole print stream.
    void doJob(const PrintJob& job);
    // The image format for a raster colour space: K is Gray, CMYK is Cmyk,
    // anything else Unsupported (logged as an error).
    static Image::Format determineImageFormat(cups_cspace_t colorSpace);
    // Logs a colour space number the filter cannot print; always Unsupported.
    static Image::Format unsupportedImageFormat(uint32_t colorSpace);
    // PJL job header followed by the QVPDL job header; once, before the first page.
    void startSendImage();
    // Fits, orients, screens and writes one page; pageNumber counts sent pages from 1.
    void sendImage(Image& image, const int& pageNumber);
    // The job trailer: writeGdiCommandEnd, then writeJobEnd.
    void endSendImage();

    // ---- Byte sink: one fwrite per call, then Logger::logPrintData ----

    void writePrintData(const std::string& data);
    void writePrintData(unsigned char byte);
    void writePrintData(const char* data, unsigned long length);
    void writePrintData(const unsigned char* data, unsigned long length);

    // ---- PJL job header, one line per writer ----

    void writeJobStart();  // UEL: ESC "%-12345X", no line feed
    void writeJobEnd();    // the same 9 bytes; closes the stream and flushes the output
    void writeHeaderComments();
    void writeJobAttributes();  // DOCU, USER, DATE, TIME
    void writeRenderMode();
    void writeCopies();
    void writeQty();
    void writeMediaSize();
    void writeMediaSource();
    void writeMediaType();
    void writeMediaDestination();
    void writeResolution();    // no line for an unknown resolution
    void writeBitsPerPixel();  // no line unless 1, 2 or 4
    void writeDuplex();
    void writeQuality();
    void writeTonerSave();
    void writeNUp();
    void writeCustomMediaSize();  // "@PJL SET CUSTOMSIZE=w,h" in millimetres, every job
    void writeOrientation();
    void writeManualDuplex();
    void writeQvLangageMarker();  // "@PJL ENTER LANGUAGE=QVPDL\n"
    // The whole PJL job header: the lines above in the order the printer expects.
    void writePjlJobHeader();

    // ---- QVPDL job header (32 bytes in all) ----

    void writeGdiCommandStart();   // FF 00
    void writeVerificationCode();  // "QVPDL" 00
    void writeGdiResolution();     // 01 byte
    void writeGdiBps();            // 02 byte
    void writeGdiDuplex();         // 03 byte
    void writeGdiCopies();         // 04 BE16
    void writeGdiQty();            // 05 BE16
    // 06 left, 07 right, 08 top, 09 bottom, each BE16 and doubled at 1200 dpi.
    // Note the wire order differs from the parameter order.
    void writeMargin(short left, short top, short right, short bottom);
    // The whole QVPDL job header: the commands above in order, the job's margins.
    void writeQvpdlJobHeader();

    // ---- QVPDL page block ----

    void writePageBegin();                    // EE
    void writeBandNumber(const int& count);   // BE16, no command byte
    void writeBandWidth(const int& width);    // 30 BE32
    void writeBandHeight(const int& height);  // 31 BE32
    void writeGdiMediaSize();                 // 32 byte: the job's page size
    void writeGdiMediaSize(const PageSize& size);
    void writeGdiCustomMediaSize();   // 33 BE32 width mm, BE32 height mm
    void writeGdiMediaSource();       // 34 byte
    void writeGdiMediaDestination();  // 35 byte
    void writeGdiMediaType();         // 36 byte
    // The whole page header: the commands from writePageBegin to here, in order.
    void writePageHeader(int bandCount, int bandWidth, int bandHeight);
    void writeBlankBand();  // "T"
    // "R", BE32 length, the JBIG data, BE32 sum of the data bytes.
    void writeBandData(const unsigned char* data, unsigned long length);
    void writePageEnd();        // EE FF 00
    void writeGdiCommandEnd();  // FF 04

    // ---- Custom page size ----

    // Sets the Custom row of gPageSizeAreaTable from a page as read (before
    // any scaling or turning) plus the job's margins, clamped to the limits of
    // the job's paper source.
    void calculateCustomPageSize(const Image& image);
    void calculateCustomPageSize(int imageWidth, int imageHeight);

    // ---- Diagnostics, at Debug level ----

    void logJobInfo(const PrintJob& job) const;
    void logPageInfo(const cups_page_header2_t& header) const;

  private:
    // ---- Job driver internals ----

    // What was done to a page while it was read, so that sending it does not
    // do it again.
    struct PagePreparation {
        bool fitted = false;  // cropped or padded to the printable area (and mirrored)
        bool halved = false;  // a Fineness page already averaged down to 600 dpi
    };

    // One job's open raster stream, the header of the page being read and the
    // page counters every print mode shares.
    struct RasterSession {
        cups_raster_t* raster = nullptr;
        cups_page_header2_t header{};
        int32_t readIndex = 0;               // page headers read so far
        int32_t sentCount = 0;               // pages (sheets, sides) handed to sendImage so far
        std::vector<uint8_t> rowBuffer;      // one raster row as read
        std::vector<uint8_t> sampleRow;      // one row of a CMYK page merged to gray
        std::vector<uint8_t> frameRows;      // two fitted rows of a page halved while read
        const char* inputProblem = nullptr;  // why reading ended early, if it did
        // Normal print with nothing to do between reading and fitting: pages
        // are fitted to the printable area as they are read.
        bool fitWhileReading = false;
        PagePreparation page;  // of the page readPage delivered last
    };

    // Where a page read row by row goes in its printable frame.
    struct ReadFit {
        int frameWidth = 0;  // the printable area
        int frameHeight = 0;
        int sourceRowBytes = 0;  // bytes of one row of samples as read
        AxisSpan rows;
        AxisSpan columns;
        bool flip = false;
        bool halve = false;
    };

    // Memory a job keeps from page to page: the second buffer a quarter turn
    // or a scaling writes, the screen with its one band of bits, and the
    // band encoder's output. A page of the same or a smaller size allocates
    // nothing.
    struct PageBuffers {
        std::vector<uint8_t> work;
        BandRasterizer bands;
        JbigEncoder encoder;
    };

    // The page reading step of every mode: reads the next non-skipped page
    // into `image`. With keepBuffer the image's buffer is reused when the new
    // page has the same layout. False at end of input (no page, a refused or
    // unreadable page, or an output that can no longer be written) and once
    // the job is cancelled (CancelSignal::requested()): a mode then sends no
    // further page, only the trailer when it has sent any.
    bool readPage(RasterSession& session, Image& image, bool keepBuffer);
    // The first half of the page reading step: reads the next page header and
    // checks it. False at end of input, refused pages and stops included.
    bool readPageHeader(RasterSession& session);
    // Logs why a page's pixels ended before the page did.
    void reportUnreadPage(RasterSession& session);

    // Where readPageRows puts a page: its size first, then its rows of
    // samples (one byte each, at least `width` of them) from the top down.
    struct PageRowSink {
        std::function<void(int width, int height)> begin;
        std::function<void(int row, const uint8_t* samples)> take;
    };
    // The page reading step for a page laid out while it is read: hands the
    // next page to `sink` row by row, turned and mirrored as the job asks,
    // and returns true once all its rows are handed over; false as
    // readPage. A page found blank at its end and skipped has been handed
    // over all the same (the sink then sees the next page begin), and so
    // has the part of a page read before its rows ended early. Only a page
    // that is turned is held whole, in `turnBuffer`.
    bool readPageRows(RasterSession& session, Image& turnBuffer, const PageRowSink& sink);
    bool readPixels(RasterSession& session, Image& image);
    // The frame a page of this header is fitted to while it is read; false
    // when the page must be read whole (the fit would differ from sendImage's).
    bool planReadFit(const cups_page_header2_t& header, ReadFit& fit) const;
    // Reads the page row by row straight into its fitted (and, for Fineness,
    // halved) place; `inked` tells whether any sample as read was not 0.
    bool readFittedPixels(RasterSession& session, Image& image, const ReadFit& fit, bool& inked);
    // One row of samples as the whole-page read would hold it: a gray row as
    // read, a CMYK row merged to gray.
    bool readSampleRow(RasterSession& session, uint8_t*& samples);
    // sendImage for a page that may have been prepared while it was read.
    void sendPage(Image& image, int pageNumber, const PagePreparation& prepared);

    // Tells the spooler how the job ended.
    void reportJobEnd(const RasterSession& session);

    void printNormal(RasterSession& session);
    void printNUp(RasterSession& session);
    void printBooklet(RasterSession& session);
    void printPoster(RasterSession& session);

    // ---- Layout mode internals ----

    // True once nothing more is to be sent: the job was cancelled or the
    // print data can no longer be written.
    bool sendingStopped() const;
    // The printable area of the job's page size in the job's orientation.
    PageArea jobPrintableArea() const;
    // Sends the next sheet side, numbering it and writing the job headers
    // before the first.
    void sendNextSide(RasterSession& session, Image& side);
    // Scales a page collected for an N-up sheet to its cell right away.
    void shrinkToNUpCell(Image& page, const Image& firstPage) const;
    // N-up sheets drawn while their pages are read: each row of a page goes
    // straight into its cell on a sheet kept from sheet to sheet.
    void drawNUpSheets(RasterSession& session, Booklet* booklet);
    // N-up sheets composed once all their pages are read, for sheets whose
    // size the pages decide (a custom page size).
    void collectNUpSheets(RasterSession& session, Booklet* booklet);
    // Sends a finished sheet, or adds it to the booklet when there is one.
    void sendNUpSheet(RasterSession& session, Image& sheet, Booklet* booklet);
    // Composes the collected pages onto one sheet and sends it, or adds it
    // to the booklet when there is one. Pages the composition refuses are
    // sent (or added) one per side instead. Empties `pages`.
    void emitNUpSheet(RasterSession& session, std::vector<Image>& pages, Booklet* booklet);
    // Sends every side of the booklet in fold order, then the job trailer.
    void printBookletSides(RasterSession& session, Booklet& booklet);

    void writeByteCommand(unsigned char command, uint32_t value);
    void writeBe16Command(unsigned char command, uint32_t value);
    void writeBe32Command(unsigned char command, uint32_t value);
    void writePjlLine(const std::string& line);
    void flushOutput();

    PrintJob job_;
    PageBuffers buffers_;
    std::FILE* output_ = stdout;
    bool outputFailed_ = false;
    SpoolerStatus status_;
};
