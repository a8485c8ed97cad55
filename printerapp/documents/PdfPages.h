#pragma once

#include <functional>
#include <memory>
#include <string>

class QPDF;

// A client's PDF read in process with the qpdf library: its page count, the
// first page's size, and its pages selected and turned into a new file. The
// document is hostile until read: every read of the file checks a time limit
// and the job's cancel, every qpdf failure is caught, and the page count and
// page boxes are checked against limits before use.
struct PdfLimits {
    static constexpr int kMaxPages = 10000;
    // Page boxes beyond this (about 5 m a side) are taken as unreadable.
    static constexpr double kMaxPagePoints = 14400.0;
    // Reading and rewriting a document in process, together.
    static constexpr int kMaxSeconds = 120;
};

class PdfPages {
  public:
    PdfPages();
    ~PdfPages();
    PdfPages(const PdfPages&) = delete;
    PdfPages& operator=(const PdfPages&) = delete;

    // False with the reason in `error` when the file is no PDF qpdf can read,
    // has more pages than the limit, takes too long or the job is cancelled.
    bool open(const std::string& path, const std::function<bool()>& cancelled, std::string& error);

    int pageCount() const { return pageCount_; }
    // The first page's MediaBox in points, its /Rotate applied; false when it
    // has none within the limits.
    bool firstPageSize(double& widthPoints, double& heightPoints);

    // Keeps pages first..last (1-based, inclusive) and turns each kept page
    // clockwise by `turnDegrees` (a multiple of 90).
    bool selectAndTurn(int firstPage, int lastPage, int turnDegrees, std::string& error);
    // Lays every page on an upright sheet of its own, `sheetWidthPoints` x
    // `sheetHeightPoints` (given to 1/100 point), shrunk to fit and centred,
    // as qpdf's overlay lays a page on a blank sheet.
    bool layOnSheets(double sheetWidthPoints, double sheetHeightPoints, std::string& error);
    // Writes the document as it now is; streams are copied as they are.
    bool write(const std::string& output, std::string& error);

    // The limits every read of the file checks.
    struct Reading;

  private:
    bool guarded(const char* what, const std::function<void()>& step, std::string& error);

    std::unique_ptr<Reading> reading_;
    std::unique_ptr<QPDF> pdf_;
    int pageCount_ = 0;
};
