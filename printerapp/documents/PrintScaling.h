#pragma once

#include <pappl/pappl.h>

// print-scaling for pages the filter renders (PDF, PostScript), as the zoom
// in percent the filter applies to every page before it centres the page on
// the sheet and cuts it at the printable area. The first page decides.
struct SheetArea {
    int widthHmm = 0;  // the sheet upright, hundredths of millimetres
    int lengthHmm = 0;
    int marginLeftRightHmm = 0;
    int marginBottomTopHmm = 0;
};

struct ScalingLimits {
    // The filter's zoom range.
    static constexpr int kMinPercent = 10;
    static constexpr int kMaxPercent = 400;
    // A page this close to the sheet's size is the sheet's size.
    static constexpr int kSameSizeHmm = 200;
};

// none: 100 %; fit: the largest size inside the printable area; fill: the
// smallest size that covers the whole sheet; auto-fit: fit when the page is
// larger than the printable area, else none; auto: none for a page of the
// sheet's own size, else auto-fit. `widthPoints` and `heightPoints` are the
// page as the filter turns it, in points.
int scalingPercent(pappl_scaling_t scaling, double widthPoints, double heightPoints,
                   const SheetArea& sheet);
