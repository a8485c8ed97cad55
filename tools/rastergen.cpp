// qv-rastergen: writes CUPS raster test streams from page descriptions.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tools/raster/RasterWriter.h"

namespace {

// Help text printed by -h or --help. Arguments are handled in order, so an earlier bad argument
// fails before a later --help is reached.
const char* const kUsage =
    "Usage: qv-rastergen [options] PAGE...\n"
    "Writes a CUPS raster stream with one or more pages.\n"
    "\n"
    "Options:\n"
    "  -o FILE                       write to FILE instead of standard output\n"
    "  --compressed                  write the compressed stream (CUPS_RASTER_WRITE_COMPRESSED)\n"
    "  --truncate-at BYTES           end the stream after BYTES bytes\n"
    "  --truncate-header PAGE:BYTES  end the stream BYTES bytes into the header of PAGE\n"
    "  --truncate-pixels PAGE:BYTES  end the stream BYTES bytes into the pixel data of PAGE\n"
    "  -h, --help                    show this text\n"
    "\n"
    "PAGE is one argument of space-separated key=value items:\n"
    "  size=WxH | a4 | a5 | letter | legal   page size in pixels, or a paper at dpi (required)\n"
    "  dpi=N | XxY      resolution (600)\n"
    "  cs=N             CUPS colour space: 3 K, 6 CMYK, 0 W, 1 RGB, ... (3)\n"
    "  bpc=N            bits per colour: 1, 2, 4, 8 or 16 (8)\n"
    "  bg=LEVEL         background (0)\n"
    "  repeat=N         this page N times (1)\n"
    "  bpp=N, bpl=N     write this cupsBitsPerPixel / cupsBytesPerLine instead (broken pages)\n"
    "  rect=X,Y,W,H,LEVEL                 filled rectangle\n"
    "  hgrad=X,Y,W,H,FROM,TO              gradient from left to right\n"
    "  vgrad=X,Y,W,H,FROM,TO              gradient from top to bottom\n"
    "  hstripes=X,Y,W,H,LEVEL,PERIOD,LINE LINE rows of LEVEL every PERIOD rows\n"
    "  vstripes=X,Y,W,H,LEVEL,PERIOD,LINE LINE columns of LEVEL every PERIOD columns\n"
    "  text=X,Y,W,H,LEVEL,PITCH,HEIGHT    word-like glyph strokes, lines PITCH apart\n"
    "LEVEL is a sample value 0-255 for every channel, or one per channel as A/B/C/D\n"
    "(for K and CMYK 0 is no colorant, 255 full colorant). Marks are in pixels and\n"
    "paint in order; later marks cover earlier ones.\n"
    "\n"
    "Example: qv-rastergen -o page.ras 'size=a4 rect=600,600,1200,300,255 cs=3'\n";

// Prints the message on standard error with the tool's name in front and returns exit status 2.
// main returns that status directly, so each bad argument stops the program before anything is
// written.
int fail(std::string const& message) {
    std::fprintf(stderr, "qv-rastergen: %s\n", message.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    RasterDocument document;
    std::string outputPath;
    std::string error;
    for (int i = 1; i < argc; ++i) {
        std::string const argument = argv[i];
        // Takes the next argument as this option's value and advances i so the loop skips it.
        // Returns false, leaving `into` unchanged, when the option is the last argument.
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) {
                return false;
            }
            into = argv[++i];
            return true;
        };
        std::string text;
        if (argument == "-h" || argument == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (argument == "-o") {
            if (!value(outputPath)) {
                return fail("-o needs a file name");
            }
        } else if (argument == "--compressed") {
            document.compressed = true;
        } else if (argument == "--truncate-at" || argument == "--truncate-header" ||
                   argument == "--truncate-pixels") {
            using Where = RasterTruncation::Where;
            // Maps the option name to its truncation kind; the value text is then parsed as BYTES
            // or PAGE:BYTES.
            Where const where = argument == "--truncate-at"       ? Where::AtOffset
                                : argument == "--truncate-header" ? Where::InsideHeader
                                                                  : Where::InsidePixels;
            if (!value(text)) {
                return fail(argument + " needs a value");
            }
            // Every truncation option parses into the same document.truncation field.
            if (!parseRasterTruncation(where, text, document.truncation, error)) {
                return fail(argument + ": " + error);
            }
        } else if (!argument.empty() && argument[0] == '-') {
            // Any other argument starting with '-', including a lone "-", is rejected here.
            // Everything else, even an empty string, is taken as a page description.
            return fail("unknown option " + argument + " (see --help)");
        } else {
            RasterPage page;
            unsigned repeat = 1;
            if (!parseRasterPage(argument, page, repeat, error)) {
                return fail("page '" + argument + "': " + error);
            }
            // Appends `repeat` copies of the parsed page, so pages keep their command-line order.
            // A count of 0 adds nothing.
            document.pages.insert(document.pages.end(), repeat, page);
        }
    }

    // With no -o the stream goes to standard output, and writeRaster leaves that descriptor open.
    // A write failure also exits through fail with status 2.
    bool const written = outputPath.empty() ? writeRaster(STDOUT_FILENO, document, error)
                                            : writeRasterFile(outputPath, document, error);
    if (!written) {
        return fail(error);
    }
    return 0;
}
