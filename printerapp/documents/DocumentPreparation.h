#pragma once

#include <functional>
#include <string>
#include <vector>

// PDF and PostScript documents made ready for the filter, as the CUPS
// spooler's own filters make them ready before a printer driver's: the pages
// outside the job's page range are taken out, pages are turned for
// orientation-requested (both in process with the qpdf library; PostScript
// is made PDF by Ghostscript first, only for these), and the first page's
// size is read for print-scaling (a PDF in process, PostScript from its
// text, and only when that says nothing by Ghostscript up to its first
// page). Most jobs thus start the filter at once on the client's own file.
// The filter lays every page wider than tall across the sheet, so a page
// turned by a quarter is laid, turned, on an upright sheet of its own (as
// qpdf's overlay lays it: shrunk to fit and centred), as CUPS does for a
// landscape job. Temporary files go away with the object.
class DocumentPreparation {
  public:
    struct Request {
        std::string file;    // the job's document
        std::string format;  // "application/pdf" or "application/postscript"
        int firstPage = 0;   // page-ranges, 0 when the job gives none
        int lastPage = 0;
        int turnDegrees = 0;  // clockwise: 0, 90, 180 or 270
        // The sheet a quarter-turned page is laid on, in points.
        double sheetWidthPoints = 0;
        double sheetHeightPoints = 0;
        bool wantPageSize = false;
    };

    DocumentPreparation() = default;
    ~DocumentPreparation();
    DocumentPreparation(const DocumentPreparation&) = delete;
    DocumentPreparation& operator=(const DocumentPreparation&) = delete;

    // False with the reason in `error` when the document cannot be made
    // ready; `cancelled` ends the tools early.
    bool prepare(const Request& request, const std::function<bool()>& cancelled,
                 std::string& error);

    // The document the filter reads, and its format.
    const std::string& file() const { return file_; }
    const std::string& format() const { return format_; }
    // The page range selects no page of the document.
    bool selectsNothing() const { return selectsNothing_; }
    int pageCount() const { return pageCount_; }  // -1 when not read
    // The first page's size in points as the filter renders it; false when unknown.
    bool firstPageSize(double& widthPoints, double& heightPoints) const;

  private:
    bool makeTemporary(const std::string& like, std::string& path, std::string& error);
    bool toPdf(const std::function<bool()>& cancelled, std::string& error);
    bool preparePdf(const Request& request, const std::function<bool()>& cancelled,
                    std::string& error);
    void measurePostScript(const std::function<bool()>& cancelled);
    void keepPageSize(double widthPoints, double heightPoints);

    std::string file_;
    std::string format_;
    std::vector<std::string> temporaries_;
    bool selectsNothing_ = false;
    int pageCount_ = -1;
    double widthPoints_ = 0;
    double heightPoints_ = 0;
};
