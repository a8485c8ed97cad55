/*
 * Builds the one PrintJob of a run from the spooler's arguments. createPrintJob loads the PPD's
 * options and margin through PPDReader and sets the job fields from those defaults. It then splits
 * the user option string, handles collation and "media" itself, overlays the other user values
 * onto PPD options of the same name, and sets the fields a second time. Option values reach job
 * fields through the MediaTables name tables, the ranges declared in JobManager.h and True/False
 * flags. When the paper source ends up Auto, the Auto entries of the shared custom-size tables are
 * recomputed from the other sources.
 */
#include "job/JobManager.h"

#include <strings.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>

#include "common/Logger.h"
#include "common/NumberParser.h"
#include "job/MediaTables.h"
#include "job/PPDReader.h"

namespace {

// "True" and "False" set a flag; any other value leaves it alone.
void setFlag(const Option& option, bool& field) {
    // Comparison is exact and case-sensitive, so "true" or "Yes" leave the field unchanged.
    if (option.value == "True") {
        field = true;
    } else if (option.value == "False") {
        field = false;
    }
}

// A whole number within [minimum, maximum]; otherwise the field keeps its value.
bool readNumber(const Option& option, int32_t minimum, int32_t maximum, int32_t& field) {
    Logger& logger = Logger::instance();
    int64_t number = 0;
    // The range check is handed to parseInteger. Only results that hasNumber accepts go on;
    // anything else is logged with the kept value, and the field is left as it was.
    ParseResult result = parseInteger(option.value, minimum, maximum, number);
    if (!hasNumber(result)) {
        logger.error("Option %s: value '%s' is %s (allowed %d to %d); keeping %d",
                     option.name.c_str(), option.value.c_str(), describe(result), minimum, maximum,
                     field);
        return false;
    }
    // A TrailingText result still carries a number. That number is used, with a warning rather
    // than an error.
    if (result == ParseResult::TrailingText) {
        logger.warning("Option %s: value '%s' is %s; using %lld", option.name.c_str(),
                       option.value.c_str(), describe(result), static_cast<long long>(number));
    }
    field = static_cast<int32_t>(number);
    return true;
}

// Looks up the option value among the table's names and passes the field to findByName, which
// decides what happens to it.
template <typename Enum>
void lookUp(const std::map<Enum, std::string>& table, const Option& option, Enum& field) {
    findByName(table, option.value, field);
}

// The spooler asks for collated copies as a Collate option (cupsd passes a
// true boolean as the bare name, in the case the user typed it) or as the
// job's multiple-document-handling, which pdftopdf also reads: a job that
// pdftopdf leaves to the printer to collate must be collated here too. True or
// false for an option that says either; nothing for any other option.
std::optional<bool> collationOf(const Option& option) {
    // The name and the values are matched case-insensitively, so "collate=yes" and "Collate=ON"
    // both mean true. A Collate option with any other value says nothing, so an earlier answer
    // stands.
    if (strcasecmp(option.name.c_str(), "Collate") == 0) {
        for (const char* yes : {"True", "Yes", "On"}) {
            if (strcasecmp(option.value.c_str(), yes) == 0) {
                return true;
            }
        }
        for (const char* no : {"False", "No", "Off"}) {
            if (strcasecmp(option.value.c_str(), no) == 0) {
                return false;
            }
        }
        return std::nullopt;
    }
    // This name and its values are matched exactly, with case. Any other value of
    // multiple-document-handling returns nullopt.
    if (option.name == "multiple-document-handling") {
        if (option.value == "separate-documents-uncollated-copies") {
            return false;
        }
        if (option.value == "separate-documents-collated-copies" ||
            option.value == "single-document" || option.value == "single-document-new-sheet") {
            return true;
        }
    }
    return std::nullopt;
}

// strftime writes into a zeroed 64-byte buffer. The two formats used below produce strings far
// shorter than that.
std::string formatNow(const std::tm& now, const char* format) {
    char text[64] = {};
    std::strftime(text, sizeof text, format, &now);
    return text;
}

}  // namespace

// The order matters. PPD defaults are applied first, then collation and media are read, then user
// values are overlaid, and the fields are set again. A user value that a field refuses therefore
// leaves the PPD default in place.
PrintJob JobManager::createPrintJob(std::string printerName, std::string id, std::string userName,
                                    std::string title, std::string copies, std::string options,
                                    std::string filePath) const {
    Logger::instance().info("Start create print job");
    PrintJob job;
    job.printerName = std::move(printerName);
    job.id = std::move(id);
    job.userName = std::move(userName);
    job.docName = std::move(title);
    // Copies are parsed on their own, outside the option list, and are clamped to
    // kMinCopies..kMaxCopies.
    job.copies = parseCopies(copies);

    OptionList workingOptions;
    {
        // The reader lives only in this block. Its options and margin are copied out before it is
        // destroyed.
        PPDReader reader;
        reader.init();
        workingOptions = reader.options;
        job.margin = reader.margin;
    }
    // The PPD's defaults go in first, so that a user value the job refuses
    // leaves the printer's default in place, not the job record's.
    setJobFields(job, workingOptions);

    const OptionList userOptions = parseUserOptions(options);
    std::optional<bool> collate;
    for (const Option& option : userOptions) {
        // When several options speak about collation, the last one in the string wins. For
        // example, "Collate=True" followed by
        // "multiple-document-handling=separate-documents-uncollated-copies" ends with no
        // collation.
        if (const std::optional<bool> said = collationOf(option)) {
            collate = said;
        } else if (option.name == "media") {
            // media rewrites the PPD's PageSize before applyUserOptions runs. An explicit PageSize
            // user option therefore overrides media, wherever it appears in the string. If the PPD
            // has no PageSize option, media has no effect.
            for (Option& working : workingOptions) {
                if (working.name == "PageSize") {
                    working.value = option.value;
                }
            }
        }
    }
    // Once, whatever the number of options that asked for it.
    if (collate.value_or(false)) {
        job.qty = job.copies;
        job.copies = 1;
    }

    const std::time_t now = std::time(nullptr);
    std::tm localNow{};
    // localtime_r fills a caller-owned struct instead of the shared one that localtime returns.
    localtime_r(&now, &localNow);
    job.date = formatNow(localNow, "%Y/%m/%d");
    job.time = formatNow(localNow, "%H:%M:%S");

    // The second pass of setJobFields, inside buildPrintJob, sees the PPD list with user values
    // merged in.
    applyUserOptions(workingOptions, userOptions);
    buildPrintJob(job, workingOptions);
    if (job.paperSource == PaperSource::Auto) {
        // This writes the shared gMinCustomPageAreaTable and gMaxCustomPageAreaTable, even though
        // the method is const.
        computeAutoCustomSizeLimits();
    }
    job.filePath = std::move(filePath);
    return job;
}

// A missing number gives kMinCopies, logged as an error. Numbers outside 1..999 are clamped with a
// warning. For example, "0" gives 1 and "5000" gives 999.
int32_t JobManager::parseCopies(const std::string& copies) const {
    Logger& logger = Logger::instance();
    int64_t number = 0;
    ParseResult result = parseInteger(copies, INT32_MIN, INT32_MAX, number);
    if (!hasNumber(result)) {
        logger.error("Copies argument '%s' is %s; printing %d copy", copies.c_str(),
                     describe(result), kMinCopies);
        return kMinCopies;
    }
    if (result == ParseResult::TrailingText) {
        logger.warning("Copies argument '%s' is %s; using %lld", copies.c_str(), describe(result),
                       static_cast<long long>(number));
    }
    if (number > kMaxCopies) {
        logger.warning("Copies number %d is too large, set to %d", static_cast<int>(number),
                       kMaxCopies);
        return kMaxCopies;
    }
    if (number < kMinCopies) {
        logger.warning("Copies number %d is too small, set to %d", static_cast<int>(number),
                       kMinCopies);
        return kMinCopies;
    }
    return static_cast<int32_t>(number);
}

// An empty string still yields one empty token. "a=1  b=2" yields "a=1", "" and "b=2". Every
// token, including the empty ones, becomes an Option through Option::fromToken.
OptionList JobManager::parseUserOptions(const std::string& options) const {
    Logger& logger = Logger::instance();
    logger.info("Start parse user options");
    OptionList parsed;
    // Every space separates, so adjacent spaces give empty tokens.
    size_t start = 0;
    while (true) {
        const size_t space = options.find(' ', start);
        const std::string token =
            options.substr(start, space == std::string::npos ? std::string::npos : space - start);
        parsed.push_back(Option::fromToken(token));
        logger.debug("Option parsed: {%s} = {%s}", parsed.back().name.c_str(),
                     parsed.back().value.c_str());
        if (space == std::string::npos) {
            break;
        }
        start = space + 1;
    }
    return parsed;
}

// Names are matched exactly. A user option with no PPD option of that name changes nothing. When
// two user options share a name, the later one wins, and each PPD option of that name takes the
// value.
void JobManager::applyUserOptions(OptionList& ppdOptions, const OptionList& userOptions) const {
    Logger& logger = Logger::instance();
    logger.info("Start apply user option");
    for (const Option& user : userOptions) {
        for (Option& working : ppdOptions) {
            if (working.name == user.name) {
                working.value = user.value;
                logger.debug("Setting option %s to %s", working.name.c_str(),
                             working.value.c_str());
            }
        }
    }
}

void JobManager::buildPrintJob(PrintJob& job, const OptionList& options) const {
    Logger& logger = Logger::instance();
    logger.info("Start use options build print job");
    setJobFields(job, options);
}

// Names not listed here are ignored. A field changes only when its option is present and its value
// is accepted, so running this twice layers later values over earlier ones.
void JobManager::setJobFields(PrintJob& job, const OptionList& options) const {
    for (const Option& option : options) {
        const std::string& name = option.name;
        const std::string& value = option.value;
        if (name == "cupsFilter") {
            // The check is a case-sensitive substring search, and it runs on every cupsFilter
            // option. The last one decides.
            job.inputIsPdf = value.find("pdf") != std::string::npos ||
                             value.find("postscript") != std::string::npos;
        } else if (name == "ColorModel") {
            lookUp(gRenderModeNameTable, option, job.renderMode);
        } else if (name == "PageSize") {
            // Any value starting "Custom." selects PageSize::Custom without a table lookup,
            // whatever follows the prefix.
            if (value.compare(0, 7, "Custom.") == 0) {
                job.pageSize = PageSize::Custom;
            } else {
                lookUp(gPageSizeNameTable, option, job.pageSize);
            }
        } else if (name == "InputSlot") {
            lookUp(gPaperSourceNameTable, option, job.paperSource);
        } else if (name == "MediaType") {
            lookUp(gPaperTypeNameTable, option, job.paperType);
        } else if (name == "Resolution") {
            lookUp(gResolutionNameTable, option, job.resolution);
            // quality is recomputed from the current resolution each time a Resolution option is
            // seen, even when lookUp left the resolution unchanged.
            job.quality =
                job.resolution == Resolution::Fineness ? Quality::Fineness : Quality::Normal;
        } else if (name == "Duplex") {
            lookUp(gDuplexNameTable, option, job.duplex);
        } else if (name == "DocOrientation") {
            // Orientation names live only here, not in MediaTables. The value must spell one of
            // the four names.
            static const std::map<Orientation, std::string> kOrientationNames = {
                {Orientation::Portrait, "Portrait"},
                {Orientation::Landscape, "Landscape"},
                {Orientation::ReversePortrait, "ReversePortrait"},
                {Orientation::ReverseLandscape, "ReverseLandscape"}};
            lookUp(kOrientationNames, option, job.orientation);
        } else if (name == "TonerSave") {
            lookUp(gTonerSaveModeNameTable, option, job.tonerSaveMode);
        } else if (name == "MediaDestination") {
            lookUp(gMediaDesNameTable, option, job.mediaDestination);
        } else if (name == "Zoom") {
            if (value == "Auto") {
                // 0.0f stands for automatic zoom. continue skips the number parsing below.
                job.scalefactor = 0.0f;
                continue;
            }
            int32_t percent = 0;
            // For example, 150 gives a scalefactor of 1.5. A value outside 10..400, or one that is
            // not a number, leaves the scalefactor as it was.
            if (readNumber(option, kMinZoomPercent, kMaxZoomPercent, percent)) {
                job.scalefactor = static_cast<float>(percent / 100.0);
            }
        } else if (name == "SkipBlankPages") {
            setFlag(option, job.skipBlankPages);
        } else if (name == "FlipHorizontal") {
            setFlag(option, job.flipHorizontal);
        } else if (name == "NUpEnabled") {
            setFlag(option, job.nUpEnabled);
        } else if (name == "PagesPerSide") {
            // readNumber writes straight into the job field, and only on success.
            readNumber(option, kMinPagesPerSide, kMaxPagesPerSide, job.pagesPerSide);
        } else if (name == "Layout") {
            lookUp(gNUpLayoutNameTable, option, job.nUpLayout);
        } else if (name == "PosterEnabled") {
            setFlag(option, job.posterEnabled);
        } else if (name == "PagesPerPoster") {
            readNumber(option, kMinPagesPerPoster, kMaxPagesPerPoster, job.pagesPerPoster);
        } else if (name == "BookletEnabled") {
            setFlag(option, job.bookletEnabled);
        } else if (name == "BindingDirection") {
            // Only "Left" and "Right" are recognised. Any other value keeps the previous binding
            // side.
            if (value == "Left") {
                job.leftBinding = true;
            } else if (value == "Right") {
                job.leftBinding = false;
            }
        }
    }
}

// The loops also visit the Auto entry itself. A candidate replaces the current pair only if it
// beats it on both sides strictly.
void JobManager::computeAutoCustomSizeLimits() const {
    // A pair is taken whole from one source, never mixed from two.
    PageArea minimum = gMinCustomPageAreaTable.at(PaperSource::Manual);
    PageArea maximum = gMaxCustomPageAreaTable.at(PaperSource::Manual);
    for (const auto& [source, area] : gMinCustomPageAreaTable) {
        // For example, if Manual is {2000, 3000}, then {1500, 3500} is skipped because its height
        // is larger, while {1800, 2500} is taken.
        if (area.width < minimum.width && area.height < minimum.height) {
            minimum = area;
        }
    }
    for (const auto& [source, area] : gMaxCustomPageAreaTable) {
        if (area.width > maximum.width && area.height > maximum.height) {
            maximum = area;
        }
    }
    gMinCustomPageAreaTable[PaperSource::Auto] = minimum;
    gMaxCustomPageAreaTable[PaperSource::Auto] = maximum;
    Logger& logger = Logger::instance();
    logger.debug("Calculated min custom page size for Auto paper source: %dx%d pixels",
                 minimum.width, minimum.height);
    logger.debug("Calculated max custom page size for Auto paper source: %dx%d pixels",
                 maximum.width, maximum.height);
}
