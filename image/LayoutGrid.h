#pragma once

#include "job/MediaTypes.h"

// Columns and rows of the grid that N-up sheets and posters are cut into.
struct LayoutGrid {
    int columns = 1;
    int rows = 1;
};

// The near-square grid for a page count of at least 1: rows = floor(sqrt(n)),
// columns = n / rows rounded up (3 gives 3 x 1, 6 gives 3 x 2, 9 gives 3 x 3).
inline LayoutGrid squareGrid(int count) {
    int rows = 1;
    while ((rows + 1) * (rows + 1) <= count) {
        ++rows;
    }
    return LayoutGrid{(count + rows - 1) / rows, rows};
}

// The sheets an N-up job may put pages on: 2, 4 or 9 pages per side.
inline bool isSupportedPagesPerSide(int pagesPerSide) {
    return pagesPerSide == 2 || pagesPerSide == 4 || pagesPerSide == 9;
}

inline bool isKnownLayout(NUpLayout layout) {
    const int value = toInt(layout);
    return value >= toInt(NUpLayout::LeftToRightTopToBottom) &&
           value <= toInt(NUpLayout::BottomToTopRightToLeft);
}
