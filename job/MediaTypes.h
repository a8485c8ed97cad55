#pragma once

#include <cstdint>

// Media and finishing attributes. The numbers are fixed: they are compared,
// used as table keys and written to the log as numbers.

enum class RenderMode : int32_t { Gray = 0, Color = 1 };

enum class PageSize : int32_t {
    A3 = 0,
    A4 = 1,
    A4L = 2,
    A5 = 3,
    A5L = 4,
    A6 = 5,
    B4 = 6,
    B5 = 7,
    B6 = 8,
    C4 = 9,
    C5 = 10,
    C6 = 11,
    JB4 = 12,
    JB5 = 13,
    JB6 = 14,
    Letter = 15,
    LetterL = 16,
    Legal = 17,
    BankPaper1 = 18,
    BankPaper2 = 19,
    Executive = 20,
    ExecutiveL = 21,
    Statement = 22,
    StatementL = 23,
    Size8K = 24,
    Size16K = 25,
    Size32K = 26,
    Custom = 255
};

enum class PaperSource : int32_t { Auto = 0, Manual = 1, Tray1 = 2, Tray2 = 3, Tray3 = 4 };

enum class PaperType : int32_t {
    Plain = 0,
    Thick = 1,
    Thicker = 2,
    Thin = 3,
    Transparency = 4,
    Bond = 5,
    Color = 6,
    Card = 7,
    Labels = 8,
    Preprinted = 9,
    Cotton = 10,
    Archive = 11,
    Recycled = 12,
    Envelope = 13
};

enum class MediaDestination : int32_t { Standard = 0, Auto = 1, Des1 = 2, Des2 = 3, Des3 = 4 };

enum class Resolution : int32_t { Dpi600 = 0, Dpi1200 = 1, Fineness = 2 };

enum class Duplex : int32_t { None = 0, DuplexTumble = 1, DuplexNoTumble = 2, Booklet = 3 };

enum class NUpLayout : int32_t {
    LeftToRightTopToBottom = 0,
    LeftToRightBottomToTop = 1,
    RightToLeftTopToBottom = 2,
    RightToLeftBottomToTop = 3,
    TopToBottomLeftToRight = 4,
    TopToBottomRightToLeft = 5,
    BottomToTopLeftToRight = 6,
    BottomToTopRightToLeft = 7
};

enum class Quality : int32_t { Normal = 0, Fineness = 1 };

enum class TonerSaveMode : int32_t { Off = 0, Weak = 1, Middle = 2, Strong = 3 };

enum class Orientation : int32_t {
    Portrait = 0,
    Landscape = 1,
    ReversePortrait = 2,
    ReverseLandscape = 3
};

// A sheet or printable area in device pixels (600 dpi unless stated).
struct PageArea {
    int32_t width = 0;
    int32_t height = 0;
};

// The unprintable border of a sheet in 600-dpi pixels.
struct Margin {
    int32_t left = 0;
    int32_t right = 0;
    int32_t top = 0;
    int32_t bottom = 0;
};

// The number of an enumeration value, for logs and arithmetic.
template <typename Enum>
constexpr int32_t toInt(Enum value) {
    return static_cast<int32_t>(value);
}
