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

// The grid a poster page is cut into. Two pieces split a portrait page into
// a top and a bottom half and any other page into a left and a right half.
inline LayoutGrid posterGrid(int pieceCount, int pageWidth, int pageHeight) {
    if (pieceCount == 2) {
        return pageWidth < pageHeight ? LayoutGrid{1, 2} : LayoutGrid{2, 1};
    }
    return squareGrid(pieceCount);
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

// The grid of an N-up sheet and whether the sheet has to be turned first.
// Two pages go side by side or one above the other, whichever suits the
// shape of the first page; the sheet is turned when its shape does not suit it.
struct NUpSheetPlan {
    LayoutGrid grid;
    bool turnSheet = false;
};

inline NUpSheetPlan planNUpSheet(int pagesPerSide, int firstPageWidth, int firstPageHeight,
                                 int sheetWidth, int sheetHeight) {
    NUpSheetPlan plan;
    if (pagesPerSide != 2) {
        plan.grid = squareGrid(pagesPerSide);
        return plan;
    }
    const LayoutGrid stacked{1, 2};
    const LayoutGrid sideBySide{2, 1};
    if (firstPageWidth >= firstPageHeight) {
        plan.grid = sheetWidth == sheetHeight ? sideBySide : stacked;
        plan.turnSheet = sheetWidth > sheetHeight;
    } else {
        plan.grid = sideBySide;
        plan.turnSheet = sheetWidth < sheetHeight;
    }
    return plan;
}

// Column and row of a grid cell.
struct GridCell {
    int column = 0;
    int row = 0;
};

// The cell of the index-th page (0-based) of an N-up sheet in reading order.
inline GridCell nUpCellOf(int index, NUpLayout layout, const LayoutGrid& grid) {
    const int cols = grid.columns;
    const int rows = grid.rows;
    GridCell cell;
    switch (layout) {
        case NUpLayout::LeftToRightTopToBottom:
            cell = {index % cols, index / cols};
            break;
        case NUpLayout::LeftToRightBottomToTop:
            cell = {index % cols, rows - 1 - index / cols};
            break;
        case NUpLayout::RightToLeftTopToBottom:
            cell = {cols - 1 - index % cols, index / cols};
            break;
        case NUpLayout::RightToLeftBottomToTop:
            cell = {cols - 1 - index % cols, rows - 1 - index / cols};
            break;
        case NUpLayout::TopToBottomLeftToRight:
            cell = {index / rows, index % rows};
            break;
        case NUpLayout::TopToBottomRightToLeft:
            cell = {cols - 1 - index / rows, index % rows};
            break;
        case NUpLayout::BottomToTopLeftToRight:
            cell = {index / rows, rows - 1 - index % rows};
            break;
        case NUpLayout::BottomToTopRightToLeft:
            cell = {cols - 1 - index / rows, rows - 1 - index % rows};
            break;
    }
    if (cols == 1) {
        cell.column = 0;
    }
    if (rows == 1) {
        cell.row = 0;
    }
    return cell;
}
