/*
 * Builds the PJL job header that opens every print stream. writePjlJobHeader calls the single-line
 * writers in a fixed order, from the opening UEL to the switch into QVPDL. Each writer reads the
 * printer's job copy and sends its text through writePjlLine to the byte sink. Enumerated settings
 * become text through lookup tables, and a value missing from its table only drops that line.
 * Free-text job attributes are cleaned before they are quoted. writeJobEnd repeats the UEL to
 * close the stream and then flushes the output.
 */
#include <map>
#include <string>

#include "common/Helpers.h"
#include "common/Logger.h"
#include "job/MediaTables.h"
#include "printer/Printer.h"

namespace {

const char kUniversalExitLanguage[] = "\x1b%-12345X";

// Job attribute values come from whoever submitted the job. A control byte
// (a line feed above all) would end the PJL line early and let the rest of the
// value be read as printer commands, so each one becomes a space.
std::string pjlAttributeValue(const std::string& value) {
    // The copy keeps the input's length because each byte is replaced one for one. For example,
    // "a\nb" becomes "a b".
    std::string safe = value;
    for (char& c : safe) {
        // The test runs on the unsigned value. A plain char at 0x80 or above would be negative and
        // would wrongly fall under the 0x20 test, so UTF-8 bytes pass through unchanged.
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            c = ' ';
        } else if (c == '"') {
            // The value is quoted: a double quote in it would end the line's value early.
            c = '\'';
        }
    }
    return safe;
}

// The table text for a setting; false (and an error line) for a value the
// table does not know, so the writer leaves its line out instead of throwing.
template <typename Enum>
bool lookUp(const std::map<Enum, std::string>& table, Enum value, const char* field,
            std::string& text) {
    // find is used rather than operator[], which a const map does not offer and which would add a
    // row for an unknown value.
    auto row = table.find(value);
    if (row == table.end()) {
        // The enum is logged as its number, so an out-of-table value can be identified in the log.
        Logger::instance().error("Unsupported job setting: %s = %d", field, toInt(value));
        return false;
    }
    text = row->second;
    return true;
}

}  // namespace

// No line feed is added here. Every caller ends its own line, and table-built lines must carry
// theirs.
void Printer::writePjlLine(const std::string& line) {
    writePrintData(line);
}

void Printer::writeJobStart() {
    // sizeof counts the array's terminating NUL, so subtracting one sends exactly the 9 escape
    // bytes.
    writePrintData(kUniversalExitLanguage, sizeof kUniversalExitLanguage - 1);
}

void Printer::writeJobEnd() {
    // This must come after the QVPDL end command (see endSendImage) so the printer leaves the page
    // language before the job closes.
    writePrintData(kUniversalExitLanguage, sizeof kUniversalExitLanguage - 1);
    // The stream is complete: push it out now so a failure is still logged.
    flushOutput();
}

void Printer::writeHeaderComments() {
    writePjlLine("@PJL COMMENT QV PRINTER Driver\n");
}

void Printer::writeJobAttributes() {
    // The table holds pointers into job_, so the strings are not copied. It fixes the line order
    // as DOCU, USER, DATE, TIME.
    const std::pair<const char*, const std::string*> attributes[] = {
        {"DOCU:", &job_.docName},
        {"USER:", &job_.userName},
        {"DATE:", &job_.date},
        {"TIME:", &job_.time},
    };
    for (const auto& [key, value] : attributes) {
        // The key already carries its colon and goes straight before the value. A docName of My
        // "doc" gives @PJL SET JOBATTR="DOCU:My 'doc'".
        writePjlLine("@PJL SET JOBATTR=\"" + std::string(key) + pjlAttributeValue(*value) + "\"\n");
    }
}

void Printer::writeRenderMode() {
    std::string name;
    // An unknown render mode logs an error and leaves the line out, and the same holds for the
    // other table-driven writers.
    if (lookUp(gRenderModeNameTable, job_.renderMode, "renderMode", name)) {
        writePjlLine("@PJL SET RENDERMODE=" + strToUpper(name) + "\n");
    }
}

void Printer::writeCopies() {
    // The count is written as decimal with no range check, and so is QTY below.
    writePjlLine("@PJL SET COPIES=" + std::to_string(job_.copies) + "\n");
}

void Printer::writeQty() {
    writePjlLine("@PJL SET QTY=" + std::to_string(job_.qty) + "\n");
}

void Printer::writeMediaSize() {
    std::string name;
    if (lookUp(gPageSizeNameTable, job_.pageSize, "pageSize", name)) {
        writePjlLine("@PJL SET MEDIASIZE=" + strToUpper(name) + "\n");
    }
}

void Printer::writeMediaSource() {
    std::string name;
    if (lookUp(gPaperSourceNameTable, job_.paperSource, "paperSource", name)) {
        writePjlLine("@PJL SET MEDIASOURCE=" + strToUpper(name) + "\n");
    }
}

void Printer::writeMediaType() {
    std::string name;
    if (lookUp(gPaperTypeNameTable, job_.paperType, "paperType", name)) {
        writePjlLine("@PJL SET MEDIATYPE=" + strToUpper(name) + "\n");
    }
}

void Printer::writeMediaDestination() {
    std::string name;
    if (lookUp(gMediaDesNameTable, job_.mediaDestination, "mediaDestination", name)) {
        writePjlLine("@PJL SET OUTPUTBIN=" + strToUpper(name) + "\n");
    }
}

void Printer::writeResolution() {
    // Fineness shares the 1200 line with Dpi1200. Any other value writes nothing.
    switch (job_.resolution) {
        case Resolution::Dpi600:
            writePjlLine("@PJL SET RESOLUTION=600\n");
            break;
        case Resolution::Dpi1200:
        case Resolution::Fineness:
            writePjlLine("@PJL SET RESOLUTION=1200\n");
            break;
        default:
            break;
    }
}

void Printer::writeBitsPerPixel() {
    if (job_.bitsPerPixel == 1 || job_.bitsPerPixel == 2 || job_.bitsPerPixel == 4) {
        writePjlLine("@PJL SET BITSPERPIXEL=" + std::to_string(job_.bitsPerPixel) + "\n");
    }
}

void Printer::writeDuplex() {
    std::string line;
    // The table row is a complete PJL line written unchanged, so its line feed must come from the
    // table.
    if (lookUp(gDuplexPjlTable, job_.duplex, "duplex", line)) {
        writePjlLine(line);
    }
}

void Printer::writeQuality() {
    std::string line;
    if (lookUp(gQualityPjlTable, job_.quality, "quality", line)) {
        writePjlLine(line);
    }
}

void Printer::writeTonerSave() {
    std::string line;
    if (lookUp(gTonerSaveModePjlTable, job_.tonerSaveMode, "tonerSaveMode", line)) {
        writePjlLine(line);
    }
}

void Printer::writeNUp() {
    // When N-up is off, NUP=1 is written even if pagesPerSide holds another value. For example,
    // pagesPerSide 4 with nUpEnabled false gives NUP=1.
    int32_t pages = job_.nUpEnabled ? job_.pagesPerSide : 1;
    writePjlLine("@PJL SET NUP=" + std::to_string(pages) + "\n");
}

void Printer::writeOrientation() {
    // PORTRAIT is the fallback, so Portrait and any unlisted orientation both produce it.
    const char* text = "PORTRAIT";
    switch (job_.orientation) {
        case Orientation::Landscape:
            text = "LANDSCAPE";
            break;
        case Orientation::ReversePortrait:
            text = "REVERSEPORTRAIT";
            break;
        case Orientation::ReverseLandscape:
            text = "REVERSELANDSCAPE";
            break;
        default:
            break;
    }
    writePjlLine(std::string("@PJL SET ORIENTATION=") + text + "\n");
}

void Printer::writeManualDuplex() {
    writePjlLine(job_.manualDuplex ? "@PJL SET MANUALDUPLEX=ON\n" : "@PJL SET MANUALDUPLEX=OFF\n");
}

void Printer::writeQvLangageMarker() {
    writePjlLine("@PJL ENTER LANGUAGE=QVPDL\n");
}

// The UEL must come first, and the language switch must come last so the QVPDL job header follows
// it directly. writeCustomMediaSize has no definition among these writers.
void Printer::writePjlJobHeader() {
    writeJobStart();
    writeHeaderComments();
    writeJobAttributes();
    writeRenderMode();
    writeCopies();
    writeQty();
    writeMediaSize();
    writeMediaSource();
    writeMediaType();
    writeMediaDestination();
    writeResolution();
    writeBitsPerPixel();
    writeDuplex();
    writeQuality();
    writeTonerSave();
    writeNUp();
    writeCustomMediaSize();
    writeOrientation();
    writeManualDuplex();
    writeQvLangageMarker();
}
