/*
 * Reads a client's PDF with qpdf, where every byte qpdf pulls from the file passes through
 * GuardedInputSource, which calls Reading::check so that the time limit or the job's cancel can
 * stop qpdf part way by throwing ReadingStopped. Each public step runs its qpdf work inside
 * guarded, which turns any throw, or a stop recorded in the shared Reading, into false with a
 * message. open must succeed first, because the other steps return false without pdf_.
 * selectAndTurn and layOnSheets rewrite the page tree in place, and write saves whatever state it
 * has reached.
 */
#include "printerapp/documents/PdfPages.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <qpdf/FileInputSource.hh>
#include <qpdf/InputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Asking PAPPL whether the job was cancelled takes a lock: at the first read
// and then once in this many.
constexpr unsigned kReadsPerCancelCheck = 256;

// Thrown through qpdf when the time is up or the job was cancelled. Not a
// std::exception, so that qpdf's own handlers, which turn those into
// warnings and go on, let it pass.
struct ReadingStopped {};

// The name a page laid on a sheet has there.
constexpr const char* kFormName = "/Fx1";

}  // namespace

// The time limit and the job's cancel, shared by the file reads.
struct PdfPages::Reading {
    Clock::time_point deadline;
    std::function<bool()> cancelled;
    // Counts checks so that the cancel callback is asked on reads 0, 256, 512 and so on.
    unsigned reads = 0;
    std::string stopReason;  // set once reading stopped

    // Once a stop is recorded, every later read throws again, so qpdf cannot go on reading even if
    // it swallowed the first throw.
    void check() {
        if (!stopReason.empty()) throw ReadingStopped();
        // The deadline is checked on every read, but the cancel only every kReadsPerCancelCheck
        // reads.
        if (Clock::now() > deadline) {
            stopReason = "it took longer than " + std::to_string(PdfLimits::kMaxSeconds) + " s";
        } else if (reads++ % kReadsPerCancelCheck == 0 && cancelled && cancelled()) {
            stopReason = "the job was cancelled";
        }
        if (!stopReason.empty()) throw ReadingStopped();
    }
};

namespace {

// The job's file as qpdf reads it, every read checked against the limits.
class GuardedInputSource : public InputSource {
  public:
    // Holds a reference to the Reading, so the Reading must outlive this source; the PdfPages
    // destructor lets go of pdf_, which holds the source, before reading_ goes.
    GuardedInputSource(std::shared_ptr<InputSource> file, PdfPages::Reading& reading)
        : file_(std::move(file)), reading_(reading) {}

    // Only the calls that pull bytes check the limits; seeking and telling read nothing.
    qpdf_offset_t findAndSkipNextEOL() override {
        reading_.check();
        return file_->findAndSkipNextEOL();
    }
    std::string const& getName() const override { return file_->getName(); }
    qpdf_offset_t tell() override { return file_->tell(); }
    void seek(qpdf_offset_t offset, int whence) override { file_->seek(offset, whence); }
    void rewind() override { file_->rewind(); }
    size_t read(char* buffer, size_t length) override {
        reading_.check();
        const size_t count = file_->read(buffer, length);
        // Copies the wrapped file's last offset so that qpdf sees the same value through this
        // wrapper.
        last_offset = file_->getLastOffset();
        return count;
    }
    void unreadCh(char ch) override { file_->unreadCh(ch); }

  private:
    std::shared_ptr<InputSource> file_;
    PdfPages::Reading& reading_;
};

// Returns false for non-numbers and for NaN or infinite values, so a box holding one of these
// counts as unreadable.
bool number(QPDFObjectHandle value, double& out) {
    if (!value.isNumber()) return false;
    out = value.getNumericValue();
    return std::isfinite(out);
}

}  // namespace

PdfPages::PdfPages() = default;

PdfPages::~PdfPages() {
    // qpdf may read while it lets go of the document: never past the limits.
    try {
        pdf_.reset();
    } catch (...) {
    }
}

// A ReadingStopped is caught silently, and the stopReason check below then reports it. A
// std::exception reports its own message even when a stop was recorded.
bool PdfPages::guarded(const char* what, const std::function<void()>& step, std::string& error) {
    try {
        step();
    } catch (const ReadingStopped&) {
    } catch (const std::exception& failure) {
        error = std::string(what) + ": " + failure.what();
        return false;
    } catch (...) {
        error = std::string(what) + ": qpdf failed";
        return false;
    }
    if (!reading_->stopReason.empty()) {
        error = std::string(what) + ": " + reading_->stopReason;
        return false;
    }
    return true;
}

bool PdfPages::open(const std::string& path, const std::function<bool()>& cancelled,
                    std::string& error) {
    // A fresh Reading is made on each open, so the deadline runs from here and covers every later
    // step on this object.
    reading_ = std::make_unique<Reading>();
    reading_->deadline = Clock::now() + std::chrono::seconds(PdfLimits::kMaxSeconds);
    reading_->cancelled = cancelled;
    pdf_ = std::make_unique<QPDF>();
    return guarded(
        "The document's pages cannot be counted",
        [&] {
            pdf_->setSuppressWarnings(true);
            auto file = std::make_shared<FileInputSource>(path.c_str());
            pdf_->processInputSource(std::make_shared<GuardedInputSource>(file, *reading_));
            const size_t pages = pdf_->getAllPages().size();
            // Too many pages is thrown so that guarded reports it with its prefix. For example,
            // 10001 pages gives "The document's pages cannot be counted: 10001 pages (at most
            // 10000)".
            if (pages > static_cast<size_t>(PdfLimits::kMaxPages)) {
                throw std::runtime_error(std::to_string(pages) + " pages (at most " +
                                         std::to_string(PdfLimits::kMaxPages) + ")");
            }
            pageCount_ = static_cast<int>(pages);
        },
        error);
}

bool PdfPages::firstPageSize(double& widthPoints, double& heightPoints) {
    if (!pdf_ || pageCount_ < 1) return false;
    double width = 0, height = 0;
    std::string error;
    // The message is dropped: callers only learn that no size could be read.
    const bool read = guarded(
        "The first page's size cannot be read",
        [&] {
            QPDFPageObjectHelper page(pdf_->getAllPages().front());
            QPDFObjectHandle box = page.getMediaBox();
            double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
            if (!box.isArray() || box.getArrayNItems() != 4 || !number(box.getArrayItem(0), x0) ||
                !number(box.getArrayItem(1), y0) || !number(box.getArrayItem(2), x1) ||
                !number(box.getArrayItem(3), y1)) {
                // Leaves width and height at 0, which the range check below rejects.
                return;
            }
            // fabs accepts a box whose corners are given in either order.
            width = std::fabs(x1 - x0);
            height = std::fabs(y1 - y0);
            QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
            // A /Rotate that is not an integer counts as 0.
            const long long turn = rotate.isInteger() ? rotate.getIntValue() : 0;
            // Folds any turn into the range 0..179. For example, -90 gives (-90 + 180) % 180 = 90
            // and 270 gives 90, so both swap the sides, while 180 gives 0 and does not.
            if (((turn % 180) + 180) % 180 == 90) std::swap(width, height);
        },
        error);
    if (!read || width < 1 || height < 1 || width > PdfLimits::kMaxPagePoints ||
        height > PdfLimits::kMaxPagePoints) {
        return false;
    }
    widthPoints = width;
    heightPoints = height;
    return true;
}

bool PdfPages::selectAndTurn(int firstPage, int lastPage, int turnDegrees, std::string& error) {
    if (!pdf_ || firstPage < 1 || lastPage < firstPage || lastPage > pageCount_) {
        error = "The document's pages cannot be selected: no such pages";
        return false;
    }
    return guarded(
        "The document's pages cannot be selected",
        [&] {
            // Pages keep what they inherited when the tree is laid flat.
            pdf_->pushInheritedAttributesToPage();
            const std::vector<QPDFObjectHandle> pages = pdf_->getAllPages();
            // The root /Pages node becomes the direct parent of every kept page, so any
            // intermediate page-tree nodes drop out.
            QPDFObjectHandle tree = pdf_->getRoot().getKey("/Pages");
            QPDFObjectHandle kids = QPDFObjectHandle::newArray();
            for (int number = firstPage; number <= lastPage; ++number) {
                // Page numbers are 1-based and index the list taken before the tree was changed.
                QPDFObjectHandle page = pages[static_cast<size_t>(number - 1)];
                page.replaceKey("/Parent", tree);
                // Turns of 0 or 360 are skipped. Otherwise the turn is added to the page's
                // existing /Rotate (relative is true).
                if (turnDegrees % 360 != 0)
                    QPDFPageObjectHelper(page).rotatePage(turnDegrees, true);
                kids.appendItem(page);
            }
            tree.replaceKey("/Kids", kids);
            // With pages 3 to 5 kept, /Kids holds three pages and /Count is 3.
            tree.replaceKey("/Count", QPDFObjectHandle::newInteger(lastPage - firstPage + 1));
            // Without refreshing the cache, getAllPages would still return the old page list.
            pdf_->updateAllPagesCache();
            pageCount_ = static_cast<int>(pdf_->getAllPages().size());
        },
        error);
}

bool PdfPages::layOnSheets(double sheetWidthPoints, double sheetHeightPoints, std::string& error) {
    if (!pdf_) return false;
    char box[96];
    // Sizes are rounded to two decimals. For example, a width of 595.276 becomes 595.28.
    std::snprintf(box, sizeof(box), "[0 0 %.2f %.2f]", sheetWidthPoints, sheetHeightPoints);
    return guarded(
        "The document's pages cannot be turned",
        [&] {
            const std::vector<QPDFObjectHandle> pages = pdf_->getAllPages();
            QPDFObjectHandle tree = pdf_->getRoot().getKey("/Pages");
            QPDFObjectHandle sheets = QPDFObjectHandle::newArray();
            for (const QPDFObjectHandle& page : pages) {
                // The page's content becomes a form XObject that each sheet draws.
                QPDFObjectHandle form = QPDFPageObjectHelper(page).getFormXObjectForPage();
                QPDFObjectHandle sheet =
                    pdf_->makeIndirectObject(QPDFObjectHandle::newDictionary());
                sheet.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
                sheet.replaceKey("/Parent", tree);
                sheet.replaceKey("/MediaBox", QPDFObjectHandle::parse(box));
                QPDFObjectHandle forms = QPDFObjectHandle::newDictionary();
                // Each sheet has its own resources, so every sheet can use the same name for its
                // form without a clash.
                forms.replaceKey(kFormName, form);
                QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
                resources.replaceKey("/XObject", forms);
                sheet.replaceKey("/Resources", resources);
                QPDFPageObjectHelper laid(sheet);
                // The form is placed into the sheet's trim box, which qpdf takes from the media
                // box when the sheet has no trim box of its own.
                const std::string placed =
                    laid.placeFormXObject(form, kFormName, laid.getTrimBox().getArrayAsRectangle());
                sheet.replaceKey("/Contents", QPDFObjectHandle::newStream(pdf_.get(), placed));
                sheets.appendItem(sheet);
            }
            // There is one sheet per page, so /Count is left unchanged. The old pages stay
            // reachable only through their forms.
            tree.replaceKey("/Kids", sheets);
            pdf_->updateAllPagesCache();
        },
        error);
}

bool PdfPages::write(const std::string& output, std::string& error) {
    if (!pdf_) return false;
    return guarded(
        "The document's pages cannot be written",
        [&] {
            QPDFWriter writer(*pdf_, output.c_str());
            // With no compression and no decoding, streams are written out as they were read
            // rather than re-encoded.
            writer.setCompressStreams(false);
            writer.setDecodeLevel(qpdf_dl_none);
            writer.write();
        },
        error);
}
