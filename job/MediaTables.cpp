/*
 * Holds the shared tables that tie the printer's enums to three things: the names used in PPD and
 * user options, complete PJL command lines, and page areas. Two helpers read these tables.
 * JobManager::setJobFields reads the name tables through lookUp. The page-area and custom-size
 * tables are not const, and JobManager writes the Auto entries of the custom-size tables at job
 * creation. getPrintableArea derives a printable area from a page size, margins, resolution and
 * orientation.
 */
#include "job/MediaTables.h"

#include <utility>

// Each table maps an enum to the exact option value that selects it. A value that appears in no
// table selects nothing through lookUp.
const std::map<RenderMode, std::string> gRenderModeNameTable = {{RenderMode::Gray, "Gray"},
                                                                {RenderMode::Color, "Color"}};

// Most names match the enumerator, but Size8K, Size16K and Size32K are selected by "8K", "16K" and
// "32K". The L sizes have their own names, separate from their base sizes.
const std::map<PageSize, std::string> gPageSizeNameTable = {{PageSize::A3, "A3"},
                                                            {PageSize::A4, "A4"},
                                                            {PageSize::A4L, "A4L"},
                                                            {PageSize::A5, "A5"},
                                                            {PageSize::A5L, "A5L"},
                                                            {PageSize::A6, "A6"},
                                                            {PageSize::B4, "B4"},
                                                            {PageSize::B5, "B5"},
                                                            {PageSize::B6, "B6"},
                                                            {PageSize::C4, "C4"},
                                                            {PageSize::C5, "C5"},
                                                            {PageSize::C6, "C6"},
                                                            {PageSize::JB4, "JB4"},
                                                            {PageSize::JB5, "JB5"},
                                                            {PageSize::JB6, "JB6"},
                                                            {PageSize::Letter, "Letter"},
                                                            {PageSize::LetterL, "LetterL"},
                                                            {PageSize::Legal, "Legal"},
                                                            {PageSize::BankPaper1, "BankPaper1"},
                                                            {PageSize::BankPaper2, "BankPaper2"},
                                                            {PageSize::Executive, "Executive"},
                                                            {PageSize::ExecutiveL, "ExecutiveL"},
                                                            {PageSize::Statement, "Statement"},
                                                            {PageSize::StatementL, "StatementL"},
                                                            {PageSize::Size8K, "8K"},
                                                            {PageSize::Size16K, "16K"},
                                                            {PageSize::Size32K, "32K"},
                                                            {PageSize::Custom, "Custom"}};

// Auto is a real source here, and it also keys the Auto entries of the custom-size tables.
const std::map<PaperSource, std::string> gPaperSourceNameTable = {{PaperSource::Auto, "Auto"},
                                                                  {PaperSource::Manual, "Manual"},
                                                                  {PaperSource::Tray1, "Tray1"},
                                                                  {PaperSource::Tray2, "Tray2"},
                                                                  {PaperSource::Tray3, "Tray3"}};

const std::map<PaperType, std::string> gPaperTypeNameTable = {
    {PaperType::Plain, "Plain"},
    {PaperType::Thick, "Thick"},
    {PaperType::Thicker, "Thicker"},
    {PaperType::Thin, "Thin"},
    {PaperType::Transparency, "Transparency"},
    {PaperType::Bond, "Bond"},
    {PaperType::Color, "Color"},
    {PaperType::Card, "Card"},
    {PaperType::Labels, "Labels"},
    {PaperType::Preprinted, "Preprinted"},
    {PaperType::Cotton, "Cotton"},
    {PaperType::Archive, "Archive"},
    {PaperType::Recycled, "Recycled"},
    {PaperType::Envelope, "Envelope"}};

// Selected through the MediaDestination option.
const std::map<MediaDestination, std::string> gMediaDesNameTable = {
    {MediaDestination::Standard, "Standard"},
    {MediaDestination::Auto, "Auto"},
    {MediaDestination::Des1, "Des1"},
    {MediaDestination::Des2, "Des2"},
    {MediaDestination::Des3, "Des3"}};

// Resolution values are written with a "dpi" suffix, as "600dpi" and "1200dpi". Fineness has no
// number, and JobManager derives Quality::Fineness from it.
const std::map<Resolution, std::string> gResolutionNameTable = {{Resolution::Dpi600, "600dpi"},
                                                                {Resolution::Dpi1200, "1200dpi"},
                                                                {Resolution::Fineness, "Fineness"}};

// Booklet is one of the Duplex values here, separate from the job's bookletEnabled flag.
const std::map<Duplex, std::string> gDuplexNameTable = {{Duplex::None, "None"},
                                                        {Duplex::DuplexTumble, "DuplexTumble"},
                                                        {Duplex::DuplexNoTumble, "DuplexNoTumble"},
                                                        {Duplex::Booklet, "Booklet"}};

// Each name gives both orders, the first direction before the second, as setJobFields reads the
// Layout option.
const std::map<NUpLayout, std::string> gNUpLayoutNameTable = {
    {NUpLayout::LeftToRightTopToBottom, "LeftToRightTopToBottom"},
    {NUpLayout::LeftToRightBottomToTop, "LeftToRightBottomToTop"},
    {NUpLayout::RightToLeftTopToBottom, "RightToLeftTopToBottom"},
    {NUpLayout::RightToLeftBottomToTop, "RightToLeftBottomToTop"},
    {NUpLayout::TopToBottomLeftToRight, "TopToBottomLeftToRight"},
    {NUpLayout::TopToBottomRightToLeft, "TopToBottomRightToLeft"},
    {NUpLayout::BottomToTopLeftToRight, "BottomToTopLeftToRight"},
    {NUpLayout::BottomToTopRightToLeft, "BottomToTopRightToLeft"}};

const std::map<TonerSaveMode, std::string> gTonerSaveModeNameTable = {
    {TonerSaveMode::Off, "Off"},
    {TonerSaveMode::Weak, "Weak"},
    {TonerSaveMode::Middle, "Middle"},
    {TonerSaveMode::Strong, "Strong"}};

// Each value is one whole PJL line with its newline, so lines can be written one after another
// without separators.
const std::map<Duplex, std::string> gDuplexPjlTable = {
    {Duplex::None, "@PJL SET DUPLEX=OFF\n"},
    {Duplex::DuplexTumble, "@PJL SET DUPLEX=SHORTEDGEBIND\n"},
    {Duplex::DuplexNoTumble, "@PJL SET DUPLEX=LONGEDGEBIND\n"},
    {Duplex::Booklet, "@PJL SET DUPLEX=BOOKLET\n"}};

// Keyed by the Quality that JobManager derives from the resolution, not by the Resolution itself.
const std::map<Quality, std::string> gQualityPjlTable = {
    {Quality::Normal, "@PJL SET QUALITY=NORMAL\n"},
    {Quality::Fineness, "@PJL SET QUALITY=FINENESS\n"}};

const std::map<TonerSaveMode, std::string> gTonerSaveModePjlTable = {
    {TonerSaveMode::Off, "@PJL SET TONERSAVE=OFF\n"},
    {TonerSaveMode::Weak, "@PJL SET TONERSAVE=WEAK\n"},
    {TonerSaveMode::Middle, "@PJL SET TONERSAVE=MIDDLE\n"},
    {TonerSaveMode::Strong, "@PJL SET TONERSAVE=STRONG\n"}};

// Each entry is a width and a height in the units of Dpi600, which getPrintableArea doubles for
// other resolutions. Each L size shares the sides of its base size, for example A4L and A4 are
// both {4960, 7015}.
std::map<PageSize, PageArea> gPageSizeAreaTable = {
    {PageSize::A3, {7015, 9921}},         {PageSize::A4, {4960, 7015}},
    {PageSize::A4L, {4960, 7015}},        {PageSize::A5, {3496, 4960}},
    {PageSize::A5L, {3496, 4960}},        {PageSize::A6, {2480, 3496}},
    {PageSize::B4, {5905, 8338}},         {PageSize::B5, {4157, 5905}},
    {PageSize::B6, {2952, 4157}},         {PageSize::C4, {5409, 7653}},
    {PageSize::C5, {3826, 5409}},         {PageSize::C6, {2692, 3826}},
    {PageSize::JB4, {6070, 8598}},        {PageSize::JB5, {4299, 6070}},
    {PageSize::JB6, {3023, 4299}},        {PageSize::Letter, {5102, 6590}},
    {PageSize::LetterL, {5102, 6590}},    {PageSize::Legal, {5102, 8409}},
    {PageSize::BankPaper1, {2338, 4960}}, {PageSize::BankPaper2, {2480, 4960}},
    {PageSize::Executive, {4350, 6300}},  {PageSize::ExecutiveL, {4350, 6300}},
    {PageSize::Statement, {3300, 5100}},  {PageSize::StatementL, {3300, 5100}},
    {PageSize::Size8K, {6141, 8740}},     {PageSize::Size16K, {4606, 6377}},
    {PageSize::Size32K, {3070, 4606}},    {PageSize::Custom, {4960, 7018}}};

// Gives every paper source, Auto included, the same starting pair.
static std::map<PaperSource, PageArea> allSources(PageArea area) {
    return {{PaperSource::Auto, area},
            {PaperSource::Manual, area},
            {PaperSource::Tray1, area},
            {PaperSource::Tray2, area},
            {PaperSource::Tray3, area}};
}

// Every minimum starts at 1000000 x 1000000 and every maximum at 0 x 0.
// computeAutoCustomSizeLimits compares the other sources against Manual's pair and overwrites only
// the Auto entry.
std::map<PaperSource, PageArea> gMinCustomPageAreaTable = allSources({1000000, 1000000});
std::map<PaperSource, PageArea> gMaxCustomPageAreaTable = allSources({0, 0});

// Only the five L sizes count as long-edge. Every other size, including Custom, does not.
bool isLongEdgePageSize(PageSize pageSize) {
    switch (pageSize) {
        case PageSize::A4L:
        case PageSize::A5L:
        case PageSize::LetterL:
        case PageSize::ExecutiveL:
        case PageSize::StatementL:
            return true;
        default:
            return false;
    }
}

// A page size missing from gPageSizeAreaTable gives a default-constructed PageArea.
PageArea getPrintableArea(const PageSize& pageSize, const Margin& margin, Resolution resolution,
                          Orientation orientation) {
    auto row = gPageSizeAreaTable.find(pageSize);
    if (row == gPageSizeAreaTable.end()) {
        return {};
    }
    // Dpi600 keeps the table's values. Any other resolution, Fineness included, doubles both the
    // page and the margins.
    const int32_t scale = resolution == Resolution::Dpi600 ? 1 : 2;
    PageArea printable;
    // For example, A4 at 1200dpi with left + right margins of 100 gives 2 * 4960 - 2 * 100 = 9720.
    printable.width = scale * row->second.width - scale * (margin.left + margin.right);
    printable.height = scale * row->second.height - scale * (margin.top + margin.bottom);
    // Only Orientation::Landscape swaps width and height. Portrait and the two reverse
    // orientations keep the table's sides.
    if (orientation == Orientation::Landscape) {
        std::swap(printable.width, printable.height);
    }
    return printable;
}
