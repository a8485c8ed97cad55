/*
 * Works out the print-scaling zoom for a rendered page. The page size is converted from points to
 * hundredths of millimetres, and the sheet is turned to match the page's orientation. Fit and fill
 * percentages are derived from these, and the scaling mode picks one, clamped to the filter's
 * range.
 */
#include "printerapp/documents/PrintScaling.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// 2540 / 72, about 35.28 hundredths of a millimetre per point.
constexpr double kHmmPerPoint = 2540.0 / 72.0;
// Page sizes in points are rounded: a page that fills the sheet at 100.004 %
// fills it at 100 %.
constexpr double kRoundingPercent = 0.05;

int clampPercent(double percent) {
    return std::clamp(static_cast<int>(percent), ScalingLimits::kMinPercent,
                      ScalingLimits::kMaxPercent);
}

}  // namespace

int scalingPercent(pappl_scaling_t scaling, double widthPoints, double heightPoints,
                   const SheetArea& sheet) {
    const double pageWidth = widthPoints * kHmmPerPoint;
    const double pageHeight = heightPoints * kHmmPerPoint;
    if (pageWidth <= 0 || pageHeight <= 0) return 100;
    // The filter lays a page at least as wide as tall across the sheet.
    double sheetWidth = sheet.widthHmm, sheetHeight = sheet.lengthHmm;
    double areaWidth = sheet.widthHmm - 2.0 * sheet.marginLeftRightHmm;
    double areaHeight = sheet.lengthHmm - 2.0 * sheet.marginBottomTopHmm;
    // A landscape or square page is compared with the sheet turned. An 842 x 595 pt page is 29704
    // x 20990 hmm, against A4 turned to 29700 x 21000.
    if (pageWidth >= pageHeight) {
        std::swap(sheetWidth, sheetHeight);
        std::swap(areaWidth, areaHeight);
    }
    if (areaWidth <= 0 || areaHeight <= 0) return 100;
    const double fit = std::min(areaWidth / pageWidth, areaHeight / pageHeight) * 100.0;
    const double fill = std::max(sheetWidth / pageWidth, sheetHeight / pageHeight) * 100.0;
    // Allows 1 hmm of rounding before a page counts as larger than the printable area.
    const bool larger = pageWidth > areaWidth + 1 || pageHeight > areaHeight + 1;
    const bool sheetSized = std::fabs(pageWidth - sheetWidth) <= ScalingLimits::kSameSizeHmm &&
                            std::fabs(pageHeight - sheetHeight) <= ScalingLimits::kSameSizeHmm;
    switch (scaling) {
        case PAPPL_SCALING_FIT:
            return clampPercent(std::floor(fit));
        case PAPPL_SCALING_FILL:
            // With the A4 example and no margins, fill is about 100.048, so ceil(99.998) gives
            // 100. Fit is min(99.987, 100.048), so floor gives 99. Auto still gives 100, because
            // both sides are within kSameSizeHmm of the sheet.
            return clampPercent(std::ceil(fill - kRoundingPercent));
        case PAPPL_SCALING_AUTO_FIT:
            return larger ? clampPercent(std::floor(fit)) : 100;
        case PAPPL_SCALING_AUTO:
            return sheetSized || !larger ? 100 : clampPercent(std::floor(fit));
        default:
            return 100;
    }
}
