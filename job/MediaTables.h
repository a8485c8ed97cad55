#pragma once

#include <map>
#include <string>

#include "job/MediaTypes.h"

// Process-wide tables keyed by enumeration value. The name tables give the
// PPD and option keyword, the PJL tables a complete PJL line ending in "\n".
extern const std::map<RenderMode, std::string> gRenderModeNameTable;
extern const std::map<PageSize, std::string> gPageSizeNameTable;
extern const std::map<PaperSource, std::string> gPaperSourceNameTable;
extern const std::map<PaperType, std::string> gPaperTypeNameTable;
extern const std::map<MediaDestination, std::string> gMediaDesNameTable;
extern const std::map<Resolution, std::string> gResolutionNameTable;
extern const std::map<Duplex, std::string> gDuplexNameTable;
extern const std::map<NUpLayout, std::string> gNUpLayoutNameTable;
extern const std::map<TonerSaveMode, std::string> gTonerSaveModeNameTable;

extern const std::map<Duplex, std::string> gDuplexPjlTable;
extern const std::map<Quality, std::string> gQualityPjlTable;
extern const std::map<TonerSaveMode, std::string> gTonerSaveModePjlTable;

// Full sheet areas in 600-dpi pixels, portrait. The Custom row is replaced
// while pages are printed.
extern std::map<PageSize, PageArea> gPageSizeAreaTable;

// Custom-size limits per paper source, in 600-dpi pixels. The start values
// are an impossible range, so a source nobody configured never wins.
extern std::map<PaperSource, PageArea> gMinCustomPageAreaTable;
extern std::map<PaperSource, PageArea> gMaxCustomPageAreaTable;

// True for the long-edge-feed variants A4L, A5L, LetterL, ExecutiveL, StatementL.
bool isLongEdgePageSize(PageSize pageSize);

// The area inside the margins in pixels of the given resolution, width and
// height swapped for Landscape. A size without an area row yields 0 x 0.
PageArea getPrintableArea(const PageSize& pageSize, const Margin& margin, Resolution resolution,
                          Orientation orientation);

// Looks a keyword up in a name table: exact, case-sensitive, ascending keys.
template <typename Enum>
bool findByName(const std::map<Enum, std::string>& table, const std::string& name, Enum& value) {
    for (const auto& [key, keyword] : table) {
        if (keyword == name) {
            value = key;
            return true;
        }
    }
    return false;
}
