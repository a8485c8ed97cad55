// qvpdl-decode: checks a print stream, lists it and writes its pages as images.

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/decoder/StreamDecoder.h"

namespace {

// Reads one print stream from a file or standard input into memory, runs decodeStream over it and
// reports the outcome through the exit status. Page bitmaps are kept only when --pbm or --png
// names a directory, and images are written before the result is checked, so pages completed
// before a malformed byte still reach disk. Input and output failures share status 2 with usage
// errors.
const int kExitOk = 0;
const int kExitMalformed = 1;
const int kExitUsage = 2;
// 2 << 30 is 2 GiB; readInput checks it after each appended chunk.
const std::size_t kMaxInputBytes = std::size_t(2) << 30;

const char kUsage[] =
    "Usage: qvpdl-decode [OPTIONS] [FILE]\n"
    "Checks a print stream of qv_rastertogdi (UEL, PJL header, QVPDL job header,\n"
    "page blocks with blank and JBIG bands, job trailer) against its grammar and\n"
    "lists it: one line per PJL line or command, with its byte offset and fields.\n"
    "JBIG bands are decoded and checked against their checksums. Reads FILE, or\n"
    "standard input when FILE is missing or \"-\".\n"
    "\n"
    "Options:\n"
    "  --pbm DIR     write every page as DIR/page-NNN.pbm (binary PBM, black = 1)\n"
    "  --png DIR     write every page as DIR/page-NNN.png (one-bit grayscale)\n"
    "  -q, --quiet   no listing; print only the summary and any error\n"
    "  -h, --help    show this help\n"
    "\n"
    "Pages are numbered in stream order from 001, one image per printed side.\n"
    "Decoding stops at the first malformed byte; its offset and the reason go to\n"
    "standard error, and pages completed before it are still written.\n"
    "\n"
    "Exit status: 0 well-formed stream, 1 malformed stream, 2 usage or I/O error.\n";

struct Arguments {
    std::string input = "-";
    std::string pbmDir;
    std::string pngDir;
    bool quiet = false;
};

// False with a message on standard error for a bad command line; `help` is set
// when the usage was asked for.
bool parseArguments(int argc, char** argv, Arguments& arguments, bool& help) {
    // Set by the first plain argument so that a second one is refused. Help returns at once, so
    // arguments after it, even bad ones, are not looked at.
    bool haveInput = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            help = true;
            return true;
        }
        if (arg == "-q" || arg == "--quiet") {
            arguments.quiet = true;
        } else if (arg == "--pbm" || arg == "--png") {
            // The next argument is taken as the directory whatever it looks like, so "--pbm -q"
            // writes images into a directory named -q; only a missing or empty one is refused.
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                std::fprintf(stderr, "qvpdl-decode: %s needs a directory\n", arg.c_str());
                return false;
            }
            (arg == "--pbm" ? arguments.pbmDir : arguments.pngDir) = argv[++i];
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "qvpdl-decode: unknown option %s\n", arg.c_str());
            return false;
        } else if (haveInput) {
            std::fprintf(stderr, "qvpdl-decode: only one input file, got %s too\n", arg.c_str());
            return false;
        } else {
            // A lone "-" reaches here because options need more than one character, and it selects
            // standard input.
            arguments.input = arg;
            haveInput = true;
        }
    }
    return true;
}

bool readInput(const std::string& path, std::vector<uint8_t>& bytes) {
    // Standard input is read but never closed here; a named file is opened in binary mode and
    // closed on every path after the loop.
    std::FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "qvpdl-decode: cannot open %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    uint8_t chunk[65536];
    bool ok = true;
    for (;;) {
        const std::size_t count = std::fread(chunk, 1, sizeof chunk, file);
        bytes.insert(bytes.end(), chunk, chunk + count);
        // The size is tested after the append, so up to one extra chunk is read before a too-large
        // input is refused.
        if (bytes.size() > kMaxInputBytes) {
            std::fprintf(stderr, "qvpdl-decode: %s is larger than %zu bytes\n", path.c_str(),
                         kMaxInputBytes);
            ok = false;
            break;
        }
        // A short read ends the loop; ferror tells a read failure from end of file, which alone
        // keeps ok true.
        if (count < sizeof chunk) {
            if (std::ferror(file)) {
                std::fprintf(stderr, "qvpdl-decode: cannot read %s\n", path.c_str());
                ok = false;
            }
            break;
        }
    }
    if (file != stdin) std::fclose(file);
    return ok;
}

bool makeDirectory(const std::string& dir) {
    // An existing path counts as success even when it is not a directory; writing the first image
    // then fails instead.
    if (mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST) return true;
    std::fprintf(stderr, "qvpdl-decode: cannot create %s: %s\n", dir.c_str(), std::strerror(errno));
    return false;
}

bool writePages(const qvpdl::DecodeResult& result, const std::string& dir, bool png) {
    // An empty directory means the option was not given. Files are named page-001 upward in stream
    // order, at least three digits, and the first failed image stops the loop.
    if (dir.empty()) return true;
    if (!makeDirectory(dir)) return false;
    for (std::size_t i = 0; i < result.pages.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/page-%03zu.%s", i + 1, png ? "png" : "pbm");
        const std::string path = dir + name;
        std::string error;
        const bool written = png ? qvpdl::writePng(result.pages[i], path, error)
                                 : qvpdl::writePbm(result.pages[i], path, error);
        if (!written) {
            std::fprintf(stderr, "qvpdl-decode: %s\n", error.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    bool help = false;
    if (!parseArguments(argc, argv, arguments, help)) {
        std::fputs("Try 'qvpdl-decode --help'.\n", stderr);
        return kExitUsage;
    }
    if (help) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    std::vector<uint8_t> bytes;
    if (!readInput(arguments.input, bytes)) return kExitUsage;

    qvpdl::DecodeOptions options;
    // Without an image directory bands are still decoded and checked, but no bitmap is kept.
    options.keepBitmaps = !arguments.pbmDir.empty() || !arguments.pngDir.empty();
    const qvpdl::DecodeResult result = qvpdl::decodeStream(bytes, options);

    // Printed even for a malformed stream, so the listing shows everything read before the error.
    if (!arguments.quiet) std::fputs(result.listing().c_str(), stdout);
    // Images come before the error check so completed pages are written even from a broken stream;
    // an image failure exits with status 2 even when the stream is also malformed.
    if (!writePages(result, arguments.pbmDir, false) ||
        !writePages(result, arguments.pngDir, true)) {
        return kExitUsage;
    }
    if (!result.ok) {
        // Flushing first keeps the listing ahead of the error line when both streams share a
        // terminal.
        std::fflush(stdout);
        std::fprintf(stderr, "qvpdl-decode: %s\n", result.errorLine().c_str());
        return kExitMalformed;
    }
    if (result.empty) {
        std::puts("ok: empty stream (a job that sent no page)");
        return kExitOk;
    }
    std::size_t blankBands = 0, jbigBands = 0;
    for (const auto& page : result.pages)
        for (const auto& band : page.bands)
            (band.kind == qvpdl::BandKind::Blank ? blankBands : jbigBands) += 1;
    std::printf(
        "ok: %zu bytes, %zu PJL lines, %zu pages, %zu blank and %zu JBIG bands, "
        "%zu warnings\n",
        bytes.size(), result.pjlLines.size(), result.pages.size(), blankBands, jbigBands,
        result.warnings.size());
    return kExitOk;
}
