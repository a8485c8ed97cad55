#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "job/MediaTypes.h"

// The one record that describes a print job. Job creation fills it. The
// driver works on its own copy, in which the booklet layouts set `duplex` to
// Booklet; every other stage only reads the job.
struct PrintJob {
    std::string printerName;
    std::string id;
    std::string docName;
    std::string userName;
    std::string date;
    std::string time;
    std::string filePath;
    std::FILE* inputStream = stdin;  // borrowed: the job never opens or closes it
    bool inputIsPdf = true;
    RenderMode renderMode = RenderMode::Gray;
    int32_t copies = 1;
    int32_t qty = 1;
    PageSize pageSize = PageSize::A4;
    Margin margin;
    Orientation orientation = Orientation::Portrait;
    PaperSource paperSource = PaperSource::Auto;
    PaperType paperType = PaperType::Plain;
    Resolution resolution = Resolution::Dpi600;
    int32_t bitsPerPixel = 1;
    Duplex duplex = Duplex::None;
    bool manualDuplex = false;
    Quality quality = Quality::Normal;
    TonerSaveMode tonerSaveMode = TonerSaveMode::Off;
    MediaDestination mediaDestination = MediaDestination::Standard;
    float scalefactor = 1.0f;
    bool skipBlankPages = false;
    bool flipHorizontal = false;
    bool nUpEnabled = false;
    int32_t pagesPerSide = 1;
    NUpLayout nUpLayout = NUpLayout::LeftToRightTopToBottom;
    bool posterEnabled = false;
    int32_t pagesPerPoster = 1;
    bool bookletEnabled = false;
    bool leftBinding = true;
};
