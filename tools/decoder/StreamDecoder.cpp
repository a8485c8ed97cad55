/*
 * Decodes a QVPDL print job byte for byte into a DecodeResult: the opening UEL, the PJL lines up
 * to @PJL ENTER LANGUAGE=QVPDL, the binary job header, each page with its band header and bands,
 * then FF 04 and the closing UEL. A Parser walks the bytes with one cursor. Each step either
 * advances it and adds a listing Record, or calls fail, which stores the error and its offset and
 * unwinds with false. JBIG band records are checked, decoded with JBIG-KIT and copied into the
 * page bitmap. After a complete parse, crossCheck turns disagreements between PJL settings and
 * binary values into warnings.
 */
#include "tools/decoder/StreamDecoder.h"

// JBIG-KIT's header declares C functions without a C++ guard.
extern "C" {
#include <jbig.h>
}
#include <png.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "job/MediaTables.h"

namespace qvpdl {
namespace {

// Byte sequences the stream must contain verbatim; the same UEL opens and closes the job.
const uint8_t kUel[] = {0x1B, '%', '-', '1', '2', '3', '4', '5', 'X'};
const uint8_t kStreamStart[] = {0xFF, 0x00};
const uint8_t kLanguageMarker[] = {'Q', 'V', 'P', 'D', 'L', 0x00};
const uint8_t kPageEnd[] = {0xEE, 0xFF, 0x00};
const uint8_t kStreamEnd[] = {0xFF, 0x04};
// Single bytes that decide what follows at the cursor: a page, a blank band or a band record. The
// page end also begins with EE.
const uint8_t kPageBegin = 0xEE;
const uint8_t kBlankBand = 'T';
const uint8_t kBandRecord = 'R';
// A JBIG header is 20 bytes: DL, D, P and a fill byte, then XD, YD and L0 as 32-bit fields, then
// MX, MY, order and options.
const std::size_t kBieHeaderLength = 20;

// Limits on what a page may announce before anything is allocated for it.
const std::size_t kMaxPjlLineLength = 4096;
// Band sizes outside these limits fail before the page's byte size is computed.
const uint32_t kMaxBandWidth = 1u << 17;
const uint32_t kMaxBandHeight = 1u << 16;
// A variable-length JBIG image may announce more rows than its band, but
// JBIG-KIT allocates every announced row and aborts the process when that
// allocation fails: the announced image is bounded in bytes.
const uint64_t kMaxVariableLengthImageBytes = uint64_t{64} << 20;

// Formats like printf into a 512-byte buffer, so longer messages are cut to 511 characters. The
// attribute lets the compiler check arguments against the format.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

// Big-endian reads; callers first check that 2 or 4 bytes remain.
uint32_t be16(const uint8_t* p) {
    return uint32_t(p[0]) << 8 | p[1];
}
uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Upper-cases byte by byte, so table names can be compared with PJL values.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The filter's own keyword for an enumeration value, for the listing only.
template <typename Enum>
std::string nameOf(const std::map<Enum, std::string>& table, int value) {
    // Codes not in the table give "unknown" rather than stopping the listing.
    auto row = table.find(static_cast<Enum>(value));
    return row == table.end() ? std::string("unknown") : row->second;
}

// Names for the duplex code. crossCheck maps the PJL DUPLEX values onto the same codes 0 to 3.
const char* duplexName(int value) {
    switch (value) {
        case 0:
            return "off";
        case 1:
            return "short edge (tumble)";
        case 2:
            return "long edge (no tumble)";
        case 3:
            return "booklet";
        default:
            return "unknown";
    }
}

// Names for the resolution code. crossCheck maps PJL 600 and 1200 to the same codes 0 and 1.
const char* resolutionName(int value) {
    switch (value) {
        case 0:
            return "600 dpi";
        case 1:
            return "1200 dpi";
        default:
            return "unknown";
    }
}

// Counts black dots of one row between pixel columns [from, to).
std::size_t countRow(const uint8_t* row, int from, int to) {
    // Counts bit by bit up to the next byte boundary, then whole bytes with popcount, then the
    // remaining bits; the most significant bit is the leftmost pixel. For example, from 3 to 20
    // counts bits 3 to 7 singly, byte 1 whole and bits 16 to 19 singly. If from >= to, the count
    // is 0.
    std::size_t count = 0;
    int x = from;
    while (x < to && (x % 8) != 0) {
        count += (row[x / 8] >> (7 - x % 8)) & 1;
        ++x;
    }
    while (x + 8 <= to) {
        count += static_cast<std::size_t>(__builtin_popcount(row[x / 8]));
        x += 8;
    }
    while (x < to) {
        count += (row[x / 8] >> (7 - x % 8)) & 1;
        ++x;
    }
    return count;
}

// Owns one JBIG-KIT decoder state. It is initialised on construction, freed on destruction, and
// not copyable, so it is freed exactly once.
struct JbigDecoder {
    jbg_dec_state state;
    JbigDecoder() { jbg_dec_init(&state); }
    ~JbigDecoder() { jbg_dec_free(&state); }
    JbigDecoder(const JbigDecoder&) = delete;
    JbigDecoder& operator=(const JbigDecoder&) = delete;
};

// Runs JBIG-KIT over exactly `length` bytes; `consumed` tells how far it got.
int runDecoder(JbigDecoder& decoder, const uint8_t* data, std::size_t length, uint32_t width,
               uint32_t height, std::size_t& consumed) {
    // Limits the image JBIG-KIT will accept to the band size before any data is passed in.
    jbg_dec_maxsize(&decoder.state, width, height);
    consumed = 0;
    // JBIG-KIT only reads its input; its interface is not const-qualified.
    return jbg_dec_in(&decoder.state, const_cast<uint8_t*>(data), length, &consumed);
}

// Holds the input, the cursor pos_ and the result being filled; run is called once. pos_ never
// passes size_, so size_ - pos_ never wraps below zero.
class Parser {
  public:
    Parser(const uint8_t* data, std::size_t size, const DecodeOptions& options,
           DecodeResult& result)
        : data_(data), size_(size), options_(options), result_(result) {}

    void run() {
        // Empty input is a valid job that sent nothing: ok, marked empty, with one record at
        // offset 0.
        if (size_ == 0) {
            result_.empty = true;
            result_.ok = true;
            addRecord(0, 0, "", "empty stream: the job sent no page");
            return;
        }
        // The stages run in stream order and stop at the first failure. ok then stays false, while
        // pages completed before the failure remain in the result.
        if (!parsePjlHeader() || !parseJobHeader() || !parseBody()) {
            return;
        }
        // Warnings never make a stream fail: ok is already true when crossCheck runs.
        result_.ok = true;
        crossCheck();
    }

  private:
    // Records one error and returns false, so callers can write return fail(...). Every caller
    // unwinds at once, so the stored error is the first one found.
    bool fail(std::size_t offset, const std::string& message) {
        result_.ok = false;
        result_.error = message;
        result_.errorOffset = offset;
        return false;
    }

    // Each record becomes one line of listing(), in the order added.
    void addRecord(std::size_t offset, std::size_t length, const std::string& mnemonic,
                   const std::string& text) {
        result_.records.push_back(Record{offset, length, mnemonic, text});
    }

    // True when `count` more bytes are present; otherwise the stream is cut short.
    bool need(std::size_t count, const std::string& what) {
        // A stream cut short is reported at size_, the end of the input, not at the field being
        // read.
        if (size_ - pos_ < count) {
            return fail(size_, "stream ends inside " + what);
        }
        return true;
    }

    // Compares byte by byte, so a mismatch is reported at its own offset and a stream ending
    // partway is reported at size_. pos_ moves only when all bytes match.
    bool expectBytes(const uint8_t* expected, std::size_t count, const std::string& what) {
        for (std::size_t i = 0; i < count; ++i) {
            if (pos_ + i >= size_) {
                return fail(size_, "stream ends inside " + what);
            }
            if (data_[pos_ + i] != expected[i]) {
                return fail(pos_ + i, format("expected %s, byte %zu is 0x%02x instead of 0x%02x",
                                             what.c_str(), i, data_[pos_ + i], expected[i]));
            }
        }
        pos_ += count;
        return true;
    }

    // Consumes one command byte; the message names the command expected and the byte found.
    bool expectCommand(uint8_t command, const std::string& what) {
        if (pos_ >= size_) {
            return fail(size_,
                        format("stream ends before the %s command 0x%02x", what.c_str(), command));
        }
        if (data_[pos_] != command) {
            return fail(pos_, format("expected the %s command 0x%02x, found 0x%02x", what.c_str(),
                                     command, data_[pos_]));
        }
        ++pos_;
        return true;
    }

    // Reads a command byte followed by a field of 1, 2 or 4 bytes.
    bool readCommand(uint8_t command, std::size_t width, const std::string& what, uint32_t& value) {
        // Callers pass width 1, 2 or 4. The field is read big-endian after the command byte.
        if (!expectCommand(command, what) || !need(width, "the " + what + " field")) {
            return false;
        }
        value = width == 1 ? data_[pos_] : width == 2 ? be16(data_ + pos_) : be32(data_ + pos_);
        pos_ += width;
        return true;
    }

    // ---- PJL ----

    bool parsePjlHeader() {
        // The UEL must be the first 9 bytes; nothing before it is skipped.
        if (!expectBytes(kUel, sizeof kUel, "the UEL (ESC %-12345X) that opens the job")) {
            return false;
        }
        addRecord(0, sizeof kUel, "UEL", "universal exit language: job start");
        // PJL lines are read until ENTER LANGUAGE succeeds, the only place language is set. A
        // stream that ends first fails inside parsePjlLine.
        while (result_.language.empty()) {
            if (!parsePjlLine()) {
                return false;
            }
        }
        return true;
    }

    bool parsePjlLine() {
        // start is the offset of the @ in @PJL, used for the line's record and errors.
        const std::size_t start = pos_;
        const uint8_t prefix[] = {'@', 'P', 'J', 'L'};
        if (!expectBytes(prefix, sizeof prefix,
                         "a PJL line starting with @PJL (before @PJL ENTER LANGUAGE)")) {
            return false;
        }
        std::size_t end = pos_;
        while (end < size_ && data_[end] != '\n') {
            const uint8_t c = data_[end];
            // Tab is the only control byte allowed, so a carriage return, as in CRLF line ends,
            // fails here.
            if ((c < 0x20 && c != '\t') || c == 0x7F) {
                return fail(end, format("control byte 0x%02x inside a PJL line", c));
            }
            // Length counts from the @: a line fails once a byte at index 4096 or later is not its
            // line feed.
            if (end - start >= kMaxPjlLineLength) {
                return fail(end, format("PJL line longer than %zu bytes", kMaxPjlLineLength));
            }
            ++end;
        }
        // A line must end with a line feed inside the stream.
        if (end >= size_) {
            return fail(size_, "stream ends inside a PJL line (no line feed)");
        }
        // The stored text excludes the line feed.
        const std::string text(reinterpret_cast<const char*>(data_ + start), end - start);
        pos_ = end + 1;
        // The line is listed only after its command is accepted, so a failing line adds no record.
        if (!parsePjlCommand(start, text)) {
            return false;
        }
        result_.pjlLines.push_back(PjlLine{start, text});
        addRecord(start, end + 1 - start, "PJL", text);
        return true;
    }

    bool parsePjlCommand(std::size_t start, const std::string& text) {
        if (text.size() == 4) {
            return true;  // a bare "@PJL" line is a valid no-op
        }
        if (text[4] != ' ') {
            return fail(start + 4, "expected a space after @PJL");
        }
        const std::size_t commandStart = 5;
        // The command runs from index 5 to the next space, and everything after that space is
        // rest. In "@PJL SET COPIES=2" the command is SET, and rest "COPIES=2" starts at start +
        // 9.
        std::size_t commandEnd = text.find(' ', commandStart);
        if (commandEnd == std::string::npos) commandEnd = text.size();
        const std::string command = text.substr(commandStart, commandEnd - commandStart);
        const std::string rest = commandEnd < text.size() ? text.substr(commandEnd + 1) : "";
        // The stream offset of rest; when there is no rest, it points just past the line.
        const std::size_t restOffset = start + commandEnd + 1;
        // COMMENT accepts any text.
        if (command == "COMMENT") {
            return true;
        }
        if (command == "SET") {
            return parsePjlSet(restOffset, rest);
        }
        if (command == "ENTER") {
            const std::string key = "LANGUAGE=";
            // rest must begin with exactly LANGUAGE=. Only QVPDL is accepted, and the error points
            // at the language name.
            if (rest.compare(0, key.size(), key) != 0) {
                return fail(restOffset, "expected LANGUAGE= after @PJL ENTER");
            }
            const std::string language = rest.substr(key.size());
            if (language != "QVPDL") {
                return fail(restOffset + key.size(),
                            "unsupported printer language \"" + language + "\"");
            }
            result_.language = language;
            return true;
        }
        // Any other command fails at its first byte, including an empty one from two spaces after
        // @PJL.
        return fail(start + commandStart, "unknown PJL command \"" + command + "\"");
    }

    bool parsePjlSet(std::size_t offset, const std::string& assignment) {
        // The key is everything before the first '=', so the value may contain further '='
        // characters.
        const std::size_t equals = assignment.find('=');
        if (equals == std::string::npos || equals == 0) {
            return fail(offset, "expected KEY=VALUE after @PJL SET");
        }
        const std::string key = assignment.substr(0, equals);
        // Keys may hold only upper-case letters, digits and underscores; a bad character is
        // reported at its own offset.
        for (std::size_t i = 0; i < key.size(); ++i) {
            const char c = key[i];
            if (!(std::isupper(static_cast<unsigned char>(c)) ||
                  std::isdigit(static_cast<unsigned char>(c)) || c == '_')) {
                return fail(offset + i, "invalid character in PJL variable name \"" + key + "\"");
            }
        }
        const std::string value = assignment.substr(equals + 1);
        // JOBATTR values are "NAME:value" in double quotes and go to jobAttributes, not
        // pjlSettings. For the 13 bytes of "DOCU:report" with its quotes, the colon is at 5, the
        // name is bytes 1 to 4 and the attribute is the 6 bytes from index 6.
        if (key == "JOBATTR") {
            const std::size_t colon = value.find(':');
            if (value.size() < 2 || value.front() != '"' || value.back() != '"' ||
                colon == std::string::npos) {
                return fail(offset + equals + 1, "expected a quoted \"NAME:value\" job attribute");
            }
            const std::string name = value.substr(1, colon - 1);
            const std::string attribute = value.substr(colon + 1, value.size() - colon - 2);
            // A repeated name adds a warning and the later value wins; other variables below
            // behave the same way.
            if (result_.jobAttributes.count(name)) {
                result_.warnings.push_back("job attribute " + name + " given twice");
            }
            result_.jobAttributes[name] = attribute;
            return true;
        }
        if (result_.pjlSettings.count(key)) {
            result_.warnings.push_back("PJL variable " + key + " set twice");
        }
        result_.pjlSettings[key] = value;
        return true;
    }

    // ---- QVPDL job header ----

    bool parseJobHeader() {
        // offset is set before any check, so it points at FF 00 even when the header fails.
        JobHeader& header = result_.jobHeader;
        header.offset = pos_;
        std::size_t start = pos_;
        if (!expectBytes(kStreamStart, sizeof kStreamStart, "the QVPDL stream start FF 00")) {
            return false;
        }
        addRecord(start, 2, "FF00", "QVPDL stream start");
        start = pos_;
        if (!expectBytes(kLanguageMarker, sizeof kLanguageMarker,
                         "the language marker \"QVPDL\" 00")) {
            return false;
        }
        addRecord(start, 6, "QVPDL", "language marker");

        // Each entry gives a command byte, its field width in bytes and where the value goes, in
        // the only order accepted.
        struct Field {
            uint8_t command;
            std::size_t width;
            const char* name;
            int* value;
        } fields[] = {
            {0x01, 1, "resolution", &header.resolution},
            {0x02, 1, "bits per pixel", &header.bitsPerPixel},
            {0x03, 1, "duplex", &header.duplex},
            {0x04, 2, "copies", &header.copies},
            {0x05, 2, "quantity", &header.qty},
            {0x06, 2, "left margin", &header.marginLeft},
            {0x07, 2, "right margin", &header.marginRight},
            {0x08, 2, "top margin", &header.marginTop},
            {0x09, 2, "bottom margin", &header.marginBottom},
        };
        for (const Field& field : fields) {
            start = pos_;
            uint32_t value = 0;
            if (!readCommand(field.command, field.width, field.name, value)) {
                return false;
            }
            *field.value = static_cast<int>(value);
            std::string text = format("%s %u", field.name, value);
            if (field.command == 0x01) text += format(" (%s)", resolutionName(int(value)));
            if (field.command == 0x03) text += format(" (%s)", duplexName(int(value)));
            // The mnemonic is the command byte in hex, and the record covers the command and its
            // field.
            addRecord(start, 1 + field.width, format("%02X", field.command), text);
        }
        // Set only once all nine fields have been read.
        result_.hasJobHeader = true;
        return true;
    }

    // ---- Pages and trailer ----

    bool parseBody() {
        // Pages are numbered from 1 in the order they appear.
        int pageNumber = 0;
        for (;;) {
            if (pos_ >= size_) {
                return fail(size_, "stream ends before the job end FF 04");
            }
            // EE starts a page, and FF starts the trailer, whose second byte expectBytes checks.
            // Any other byte between pages fails at its offset.
            if (data_[pos_] == kPageBegin) {
                if (!parsePage(++pageNumber)) {
                    return false;
                }
                continue;
            }
            if (data_[pos_] == kStreamEnd[0]) {
                return parseTrailer();
            }
            return fail(pos_, format("expected a page begin EE or the job end FF 04, found 0x%02x",
                                     data_[pos_]));
        }
    }

    bool parseTrailer() {
        std::size_t start = pos_;
        if (!expectBytes(kStreamEnd, sizeof kStreamEnd, "the job end FF 04")) {
            return false;
        }
        addRecord(start, 2, "FF04", "QVPDL stream end");
        start = pos_;
        if (!expectBytes(kUel, sizeof kUel, "the UEL (ESC %-12345X) that closes the job")) {
            return false;
        }
        addRecord(start, sizeof kUel, "UEL", "universal exit language: job end");
        // Set before the trailing-bytes check, so a job with extra bytes has a trailer and still
        // fails.
        result_.hasTrailer = true;
        // Nothing may follow the closing UEL.
        if (pos_ != size_) {
            return fail(pos_, format("%zu bytes after the end of the job", size_ - pos_));
        }
        return true;
    }

    bool parsePage(int number) {
        Page page;
        // offset points at EE; the two-byte band count follows it.
        page.offset = pos_;
        ++pos_;
        const std::string name = format("page %d", number);
        if (!need(2, "the band count of " + name)) {
            return false;
        }
        page.bandCount = static_cast<int>(be16(data_ + pos_));
        pos_ += 2;
        addRecord(page.offset, 3, "EE", format("page %d begin, %d bands", number, page.bandCount));

        std::size_t start = pos_;
        if (!readCommand(0x30, 4, "band width", page.bandWidth)) return false;
        // An invalid width or height is reported at its 4-byte field, one byte after the command.
        if (page.bandWidth == 0 || page.bandWidth > kMaxBandWidth) {
            return fail(start + 1, format("band width %u of %s is outside 1 to %u", page.bandWidth,
                                          name.c_str(), kMaxBandWidth));
        }
        addRecord(start, 5, "30", format("band width %u", page.bandWidth));

        start = pos_;
        if (!readCommand(0x31, 4, "band height", page.bandHeight)) return false;
        if (page.bandHeight == 0 || page.bandHeight > kMaxBandHeight) {
            return fail(start + 1, format("band height %u of %s is outside 1 to %u",
                                          page.bandHeight, name.c_str(), kMaxBandHeight));
        }
        addRecord(start, 5, "31", format("band height %u", page.bandHeight));

        page.width = static_cast<int>(page.bandWidth);
        // For example, 3 bands of 128 rows at width 512 give a 512x384 page of 64 bytes per line,
        // 24576 bytes in all.
        page.height = page.bandCount * static_cast<int>(page.bandHeight);
        page.bytesPerLine = (page.width + 7) / 8;
        const std::size_t pageBytes =
            static_cast<std::size_t>(page.bytesPerLine) * static_cast<std::size_t>(page.height);
        // The page's byte size is checked against options_.maxPageBytes before its bitmap is
        // allocated; the error points at the band count.
        if (pageBytes > options_.maxPageBytes) {
            return fail(page.offset + 1,
                        format("%s of %dx%d pixels is larger than %zu bytes", name.c_str(),
                               page.width, page.height, options_.maxPageBytes));
        }

        uint32_t value = 0;
        start = pos_;
        if (!readCommand(0x32, 1, "media size", value)) return false;
        page.mediaSize = static_cast<int>(value);
        addRecord(start, 2, "32",
                  format("media size %u (%s)", value, nameOf(gPageSizeNameTable, value).c_str()));

        start = pos_;
        // The page size command carries two 4-byte values, width and then height in millimetres;
        // readCommand reads only the first.
        if (!readCommand(0x33, 4, "page size", page.widthMm) ||
            !need(4, "the page height of the page size command")) {
            return false;
        }
        page.heightMm = be32(data_ + pos_);
        pos_ += 4;
        addRecord(start, 9, "33", format("page size %u x %u mm", page.widthMm, page.heightMm));

        start = pos_;
        if (!readCommand(0x34, 1, "media source", value)) return false;
        page.mediaSource = static_cast<int>(value);
        addRecord(
            start, 2, "34",
            format("media source %u (%s)", value, nameOf(gPaperSourceNameTable, value).c_str()));

        start = pos_;
        if (!readCommand(0x35, 1, "output bin", value)) return false;
        page.mediaDestination = static_cast<int>(value);
        addRecord(start, 2, "35",
                  format("output bin %u (%s)", value, nameOf(gMediaDesNameTable, value).c_str()));

        start = pos_;
        if (!readCommand(0x36, 1, "media type", value)) return false;
        page.mediaType = static_cast<int>(value);
        addRecord(start, 2, "36",
                  format("media type %u (%s)", value, nameOf(gPaperTypeNameTable, value).c_str()));

        // The bitmap starts all zero, which is white, so blank bands need no writing.
        if (options_.keepBitmaps) {
            page.bits.assign(pageBytes, 0);
            page.rendered = true;
        }
        // Exactly bandCount bands are read; a count of 0 goes straight to the page end.
        for (int band = 0; band < page.bandCount; ++band) {
            if (!parseBand(page, number, band)) {
                return false;
            }
        }

        // Another T or R after the counted bands means the count is too small.
        if (pos_ < size_ && (data_[pos_] == kBlankBand || data_[pos_] == kBandRecord)) {
            return fail(pos_, format("%s has more bands than its count of %d", name.c_str(),
                                     page.bandCount));
        }
        // endOffset points at the page end marker, whose 3 bytes close the page.
        page.endOffset = pos_;
        if (!expectBytes(kPageEnd, sizeof kPageEnd, "the page end EE FF 00 of " + name)) {
            return false;
        }
        addRecord(page.endOffset, 3, "EEFF00", format("page %d end", number));
        // A page enters the result only once it is complete, so pages before a failure are still
        // handed back.
        result_.pages.push_back(std::move(page));
        return true;
    }

    bool parseBand(Page& page, int pageNumber, int index) {
        const std::string name = format("band %d of page %d", index, pageNumber);
        // Running out of input where a band should be means the stream was cut short.
        if (pos_ >= size_) {
            return fail(size_, "stream ends before " + name);
        }
        Band band;
        band.offset = pos_;
        const uint8_t command = data_[pos_];
        // A blank band is one byte and writes nothing into the bitmap.
        if (command == kBlankBand) {
            ++pos_;
            page.bands.push_back(band);
            addRecord(band.offset, 1, "T", format("band %d: blank", index));
            return true;
        }
        if (command != kBandRecord) {
            // The page end begins with EE too, so EE here means the page ended before its count of
            // bands.
            if (command == kPageBegin) {
                return fail(pos_, format("page %d ends after %d of its %d bands", pageNumber, index,
                                         page.bandCount));
            }
            return fail(pos_, format("expected a blank band T or a band record R for %s, "
                                     "found 0x%02x",
                                     name.c_str(), command));
        }
        // A band record is R, a 4-byte data length, the JBIG data and a 4-byte checksum: 9 bytes
        // plus the data.
        band.kind = BandKind::Jbig;
        ++pos_;
        const std::size_t lengthOffset = pos_;
        if (!need(4, "the data length of " + name)) {
            return false;
        }
        band.dataLength = be32(data_ + pos_);
        pos_ += 4;
        const std::size_t dataOffset = pos_;
        const std::size_t length = band.dataLength;
        // Both the data and the checksum after it must be present before anything is read. The
        // second test cannot wrap, because length already fits in what remains.
        if (size_ - pos_ < length) {
            return fail(size_, format("stream ends inside the data of %s (%zu bytes announced "
                                      "at offset %zu, %zu present)",
                                      name.c_str(), length, lengthOffset, size_ - pos_));
        }
        if (size_ - pos_ - length < 4) {
            return fail(size_, "stream ends inside the checksum of " + name);
        }
        const uint8_t* bie = data_ + dataOffset;
        const uint32_t checksum = be32(bie + length);
        // The checksum is the sum of all data bytes, kept to 32 bits by unsigned wrap-around. It
        // is computed here but compared only after decoding, so a broken image is reported as such
        // first.
        uint32_t sum = 0;
        for (std::size_t i = 0; i < length; ++i) sum += bie[i];
        band.checksum = checksum;

        // Shorter data cannot hold the header that checkBieHeader reads.
        if (length < kBieHeaderLength) {
            return fail(lengthOffset, format("data length %zu of %s is shorter than a JBIG "
                                             "header (20 bytes)",
                                             length, name.c_str()));
        }
        if (!checkBieHeader(page, bie, dataOffset, name, band.bie)) {
            return false;
        }

        JbigDecoder decoder;
        std::size_t consumed = 0;
        // JBIG-KIT is given exactly the announced bytes.
        const int status =
            runDecoder(decoder, bie, length, page.bandWidth, page.bandHeight, consumed);
        // JBG_EAGAIN means the decoder wants more input, so the announced length stops inside the
        // image.
        if (status == JBG_EAGAIN) {
            return fail(lengthOffset, format("data length %zu of %s ends inside its JBIG image",
                                             length, name.c_str()));
        }
        if (status != JBG_EOK) {
            std::string message =
                format("JBIG data of %s cannot be decoded: %s", name.c_str(), jbg_strerror(status));
            if (sum != checksum) message += " (and its checksum does not match)";
            // Points at the byte where the decoder stopped, kept within the data. A checksum
            // mismatch is added to the message as a further sign of damage.
            return fail(dataOffset + std::min(consumed, length), message);
        }
        // The decoder finished before using all the bytes, so the announced length is too long.
        if (consumed != length) {
            return fail(lengthOffset, format("data length %zu of %s is longer than its JBIG "
                                             "image of %zu bytes",
                                             length, name.c_str(), consumed));
        }
        // A variable-length image can end at a height other than the YD in its header, so the
        // decoded size is checked again.
        if (jbg_dec_getwidth(&decoder.state) != page.bandWidth ||
            jbg_dec_getheight(&decoder.state) != page.bandHeight) {
            return fail(dataOffset + 4,
                        format("JBIG image of %s is %lux%lu pixels, the band is "
                               "%ux%u",
                               name.c_str(), jbg_dec_getwidth(&decoder.state),
                               jbg_dec_getheight(&decoder.state), page.bandWidth, page.bandHeight));
        }
        // Only data that decodes correctly reaches the checksum comparison; the error points at
        // the checksum field.
        if (sum != checksum) {
            return fail(dataOffset + length,
                        format("checksum of %s is 0x%08x, its data bytes sum to 0x%08x",
                               name.c_str(), checksum, sum));
        }

        // Plane 0 of the decoded image holds the band's rows. placeBand also counts the band's
        // dots.
        placeBand(page, index, jbg_dec_getimage(&decoder.state, 0), band);
        // Skips past the data and the checksum.
        pos_ = dataOffset + length + 4;
        page.bands.push_back(band);
        addRecord(band.offset, 9 + length, "R",
                  format("band %d: %zu bytes JBIG %ux%u (L0 %u, MX %d, MY %d, order 0x%02x, "
                         "options 0x%02x), checksum 0x%08x, %zu black dots",
                         index, length, band.bie.xd, band.bie.yd, band.bie.l0, band.bie.mx,
                         band.bie.my, band.bie.order, band.bie.options, checksum, band.blackDots));
        return true;
    }

    bool checkBieHeader(const Page& page, const uint8_t* bie, std::size_t offset,
                        const std::string& name, BieHeader& header) {
        // Reads the 20 header bytes; each check below reports the offset of the field it rejects.
        header.dl = bie[0];
        header.d = bie[1];
        header.planes = bie[2];
        header.fill = bie[3];
        header.xd = be32(bie + 4);
        header.yd = be32(bie + 8);
        header.l0 = be32(bie + 12);
        header.mx = bie[16];
        header.my = bie[17];
        header.order = bie[18];
        header.options = bie[19];
        const char* prefix = "JBIG header of ";
        // Only a single resolution layer is accepted. The error points at DL when DL is nonzero,
        // otherwise at D.
        if (header.dl != 0 || header.d != 0) {
            return fail(offset + (header.dl != 0 ? 0 : 1),
                        format("%s%s has layers DL %d to D %d, expected a single layer 0", prefix,
                               name.c_str(), header.dl, header.d));
        }
        if (header.planes != 1) {
            return fail(offset + 2, format("%s%s has %d bit planes, expected 1", prefix,
                                           name.c_str(), header.planes));
        }
        if (header.fill != 0) {
            return fail(offset + 3, format("%s%s has 0x%02x in its fill byte, expected 0", prefix,
                                           name.c_str(), header.fill));
        }
        if (header.xd != page.bandWidth) {
            return fail(offset + 4, format("%s%s has width XD %u, the band width is %u", prefix,
                                           name.c_str(), header.xd, page.bandWidth));
        }
        // With VLENGTH, a YD larger than the band is allowed, since the image may set a smaller
        // height later. A smaller YD is always rejected.
        const bool variableLength = (header.options & JBG_VLENGTH) != 0;
        if (header.yd != page.bandHeight && !(variableLength && header.yd > page.bandHeight)) {
            return fail(offset + 8, format("%s%s has height YD %u, the band height is %u", prefix,
                                           name.c_str(), header.yd, page.bandHeight));
        }
        // Bounds the image JBIG-KIT would allocate from the header, whether or not VLENGTH is set.
        // A 512-dot row is 64 bytes, so YD may reach 1048576 rows.
        const uint64_t announcedBytes = uint64_t{header.yd} * ((uint64_t{header.xd} + 7) / 8);
        if (announcedBytes > kMaxVariableLengthImageBytes) {
            return fail(
                offset + 8,
                format("%s%s has height YD %u, an image of %llu bytes, more than %llu", prefix,
                       name.c_str(), header.yd, static_cast<unsigned long long>(announcedBytes),
                       static_cast<unsigned long long>(kMaxVariableLengthImageBytes)));
        }
        // A stripe of 0 lines (L0) is rejected before decoding.
        if (header.l0 == 0) {
            return fail(offset + 12, format("%s%s has 0 lines per stripe", prefix, name.c_str()));
        }
        return true;
    }

    void placeBand(Page& page, int index, const uint8_t* image, Band& band) {
        // JBIG-KIT's rows have (width + 7) / 8 bytes like the page's rows, since the decoded width
        // equals the band width.
        const std::size_t rowBytes = static_cast<std::size_t>(page.bytesPerLine);
        // Keeps only the bits of real pixels in a row's last byte. For example, width 500 leaves 4
        // pixels in the last byte, giving mask 0xF0.
        const uint8_t lastByteMask =
            page.width % 8 == 0 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - page.width % 8));
        for (uint32_t row = 0; row < page.bandHeight; ++row) {
            const uint8_t* source = image + row * rowBytes;
            // Dots are counted from the decoder's image over the page width, so bands are counted
            // even when no bitmap is kept.
            band.blackDots += countRow(source, 0, page.width);
            if (page.rendered) {
                // The rows of band index start at row index * bandHeight of the page.
                uint8_t* target =
                    page.bits.data() +
                    (static_cast<std::size_t>(index) * page.bandHeight + row) * rowBytes;
                std::memcpy(target, source, rowBytes);
                // Padding bits stay zero in the page, so byte-wise comparisons, counts and PBM
                // output see only real pixels.
                target[rowBytes - 1] &= lastByteMask;
            }
        }
    }

    // ---- Agreement of the PJL header with the binary stream ----

    void warnUnless(bool agree, const std::string& message) {
        if (!agree) result_.warnings.push_back(message);
    }

    // Runs only after a successful parse. Each PJL setting that is present is compared with its
    // binary value; absent settings are not checked.
    void crossCheck() {
        const auto& settings = result_.pjlSettings;
        const JobHeader& header = result_.jobHeader;
        auto setting = [&](const char* key) -> const std::string* {
            auto row = settings.find(key);
            return row == settings.end() ? nullptr : &row->second;
        };
        // atol gives 0 for text that is not a number.
        auto number = [](const std::string& text) { return std::atol(text.c_str()); };

        if (const std::string* copies = setting("COPIES")) {
            // COPIES and QTY are compared modulo 65536, the range of their two-byte fields, so
            // COPIES=65538 agrees with 2 copies.
            warnUnless((number(*copies) & 0xFFFF) == header.copies,
                       "PJL COPIES=" + *copies +
                           format(" but the job header has %d copies", header.copies));
        }
        if (const std::string* qty = setting("QTY")) {
            warnUnless((number(*qty) & 0xFFFF) == header.qty,
                       "PJL QTY=" + *qty + format(" but the job header has %d", header.qty));
        }
        if (const std::string* bits = setting("BITSPERPIXEL")) {
            warnUnless(number(*bits) == header.bitsPerPixel,
                       "PJL BITSPERPIXEL=" + *bits +
                           format(" but the job header has %d", header.bitsPerPixel));
        }
        if (const std::string* resolution = setting("RESOLUTION")) {
            // Any value other than 600 or 1200 maps to -1, which never matches a code, so it
            // always warns.
            const int expected = *resolution == "600" ? 0 : *resolution == "1200" ? 1 : -1;
            warnUnless(expected == header.resolution,
                       "PJL RESOLUTION=" + *resolution +
                           format(" but the job header has resolution %d", header.resolution));
        }
        if (const std::string* duplex = setting("DUPLEX")) {
            const int expected = *duplex == "OFF"             ? 0
                                 : *duplex == "SHORTEDGEBIND" ? 1
                                 : *duplex == "LONGEDGEBIND"  ? 2
                                 : *duplex == "BOOKLET"       ? 3
                                                              : -1;
            warnUnless(expected == header.duplex,
                       "PJL DUPLEX=" + *duplex +
                           format(" but the job header has duplex %d", header.duplex));
        }
        for (std::size_t i = 0; i < result_.pages.size(); ++i) {
            const Page& page = result_.pages[i];
            const std::string where = format(" but page %zu has ", i + 1);
            // Each page code is turned into its table name in upper case and compared exactly with
            // the PJL text; an unknown code compares as UNKNOWN.
            if (const std::string* size = setting("MEDIASIZE")) {
                warnUnless(upper(nameOf(gPageSizeNameTable, page.mediaSize)) == *size,
                           "PJL MEDIASIZE=" + *size + where + format("size %d", page.mediaSize));
            }
            if (const std::string* source = setting("MEDIASOURCE")) {
                warnUnless(
                    upper(nameOf(gPaperSourceNameTable, page.mediaSource)) == *source,
                    "PJL MEDIASOURCE=" + *source + where + format("source %d", page.mediaSource));
            }
            if (const std::string* type = setting("MEDIATYPE")) {
                warnUnless(upper(nameOf(gPaperTypeNameTable, page.mediaType)) == *type,
                           "PJL MEDIATYPE=" + *type + where + format("type %d", page.mediaType));
            }
            if (const std::string* bin = setting("OUTPUTBIN")) {
                warnUnless(upper(nameOf(gMediaDesNameTable, page.mediaDestination)) == *bin,
                           "PJL OUTPUTBIN=" + *bin + where +
                               format("output bin %d", page.mediaDestination));
            }
            if (const std::string* custom = setting("CUSTOMSIZE")) {
                // CUSTOMSIZE must read "width,height" in millimetres, such as 210,297.
                warnUnless(*custom == format("%u,%u", page.widthMm, page.heightMm),
                           "PJL CUSTOMSIZE=" + *custom + where +
                               format("%u x %u mm", page.widthMm, page.heightMm));
            }
            // Warned about for every page, whatever the PJL says.
            warnUnless(
                page.bandWidth % 256 == 0,
                format("page %zu has band width %u, not a multiple of 256", i + 1, page.bandWidth));
        }
        // All warnings, including repeated PJL settings found while parsing, are listed after
        // every other record at offset size_.
        for (const std::string& warning : result_.warnings) {
            addRecord(size_, 0, "warning", warning);
        }
    }

    // data_ is not owned. options_ and result_ refer to decodeStream's objects, which outlive the
    // parser.
    const uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    const DecodeOptions& options_;
    DecodeResult& result_;
};

}  // namespace

// ---- Page ----

bool Page::pixel(int x, int y) const {
    // Off-page coordinates and unrendered pages read as white. Rows are packed most significant
    // bit first.
    if (!rendered || x < 0 || y < 0 || x >= width || y >= height) return false;
    return (bits[static_cast<std::size_t>(y) * bytesPerLine + x / 8] >> (7 - x % 8)) & 1;
}

// Clips the rectangle to the page; a rectangle wholly off the page, or an unrendered page, counts
// 0.
std::size_t Page::blackDots(const Rect& rect) const {
    if (!rendered) return 0;
    const int x0 = std::max(rect.x, 0);
    const int y0 = std::max(rect.y, 0);
    const int x1 = std::min(rect.x + rect.width, width);
    const int y1 = std::min(rect.y + rect.height, height);
    std::size_t count = 0;
    for (int y = y0; y < y1; ++y) {
        if (x0 < x1)
            count += countRow(bits.data() + static_cast<std::size_t>(y) * bytesPerLine, x0, x1);
    }
    return count;
}

std::size_t Page::blackDots() const {
    return blackDots(Rect{0, 0, width, height});
}

double Page::inkFraction(const Rect& rect) const {
    // Divides by the clipped area, not the rectangle's own. Rect{-100, 200, 264, 80} covers
    // columns 0 to 163, an area of 164 x 80 dots. An empty clipped area gives 0.
    const long long w = std::min(rect.x + rect.width, width) - std::max(rect.x, 0);
    const long long h = std::min(rect.y + rect.height, height) - std::max(rect.y, 0);
    if (w <= 0 || h <= 0) return 0.0;
    return static_cast<double>(blackDots(rect)) / static_cast<double>(w * h);
}

double Page::inkFraction() const {
    return inkFraction(Rect{0, 0, width, height});
}

bool Page::inkBounds(Rect& bounds) const {
    if (!rendered) return false;
    // left starts at width and the others at -1, so the first black pixel found sets all four.
    int top = -1, bottom = -1, left = width, right = -1;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = bits.data() + static_cast<std::size_t>(y) * bytesPerLine;
        bool any = false;
        for (int byte = 0; byte < bytesPerLine; ++byte) {
            // White bytes are skipped. In a byte with ink, the first set bit from the top is its
            // leftmost pixel and the last set bit is its rightmost.
            if (row[byte] == 0) continue;
            any = true;
            for (int bit = 0; bit < 8; ++bit) {
                if (row[byte] & (0x80 >> bit)) {
                    left = std::min(left, byte * 8 + bit);
                    break;
                }
            }
            for (int bit = 7; bit >= 0; --bit) {
                if (row[byte] & (0x80 >> bit)) {
                    right = std::max(right, byte * 8 + bit);
                    break;
                }
            }
        }
        if (any) {
            if (top < 0) top = y;
            bottom = y;
        }
    }
    // With no black pixel, bounds is left unchanged and false is returned.
    if (top < 0) return false;
    bounds = Rect{left, top, right - left + 1, bottom - top + 1};
    return true;
}

std::string Page::bandKinds() const {
    std::string kinds;
    // One character per band, the value of its kind, in band order.
    for (const Band& band : bands) kinds += static_cast<char>(band.kind);
    return kinds;
}

std::vector<uint8_t> Page::toGray8() const {
    // Black becomes 255 and white 0, so an unrendered page gives all zeros.
    std::vector<uint8_t> gray(static_cast<std::size_t>(width) * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (pixel(x, y)) gray[static_cast<std::size_t>(y) * width + x] = 255;
    return gray;
}

// ---- Result ----

std::string DecodeResult::listing() const {
    std::string text;
    for (const Record& record : records) {
        // Each line is the offset as 8 hex digits and the mnemonic padded to 7 columns, then the
        // text.
        text += format("0x%08zx  %-7s ", record.offset, record.mnemonic.c_str());
        text += record.text + "\n";
    }
    return text;
}

// Empty when decoding succeeded.
std::string DecodeResult::errorLine() const {
    if (ok) return "";
    return format("error at offset %zu (0x%zx): ", errorOffset, errorOffset) + error;
}

// ---- Entry points ----

DecodeResult decodeStream(const uint8_t* data, std::size_t length, const DecodeOptions& options) {
    // Each call builds a new parser and result. A length of 0 is answered before data is read.
    DecodeResult result;
    Parser(data, length, options, result).run();
    return result;
}

DecodeResult decodeStream(const std::vector<uint8_t>& bytes, const DecodeOptions& options) {
    return decodeStream(bytes.data(), bytes.size(), options);
}

// Decodes one JBIG image of the given size outside a stream, with the same decoder status, length
// and size checks as a band record. bits receives plane 0 and is changed only on success.
bool decodeBie(const uint8_t* data, std::size_t length, uint32_t width, uint32_t height,
               std::vector<uint8_t>& bits, std::string& error) {
    JbigDecoder decoder;
    std::size_t consumed = 0;
    const int status = runDecoder(decoder, data, length, width, height, consumed);
    if (status != JBG_EOK) {
        error = format("JBIG decoding failed after %zu of %zu bytes: %s", consumed, length,
                       jbg_strerror(status));
        return false;
    }
    if (consumed != length) {
        error = format("%zu bytes follow the end of the JBIG image", length - consumed);
        return false;
    }
    if (jbg_dec_getwidth(&decoder.state) != width || jbg_dec_getheight(&decoder.state) != height) {
        error =
            format("JBIG image is %lux%lu pixels, expected %ux%u", jbg_dec_getwidth(&decoder.state),
                   jbg_dec_getheight(&decoder.state), width, height);
        return false;
    }
    const uint8_t* image = jbg_dec_getimage(&decoder.state, 0);
    bits.assign(image, image + jbg_dec_getsize(&decoder.state));
    return true;
}

// ---- Page images ----

namespace {

// Closes the file when the pointer is destroyed, so early returns never leave it open.
struct FileCloser {
    void operator()(std::FILE* file) const {
        if (file) std::fclose(file);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

bool writePbm(const Page& page, const std::string& path, std::string& error) {
    if (!page.rendered) {
        error = "page was decoded without its bitmap";
        return false;
    }
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    // PBM rows are (width + 7) / 8 bytes with 1 = black, the same layout.
    std::fprintf(file.get(), "P4\n%d %d\n", page.width, page.height);
    // Both the written byte count and the result of fclose are checked. release keeps the deleter
    // from closing the file a second time.
    if (std::fwrite(page.bits.data(), 1, page.bits.size(), file.get()) != page.bits.size() ||
        std::fclose(file.release()) != 0) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

namespace {

// libpng reports errors by longjmp: nothing with a destructor lives in here.
bool writePngRows(std::FILE* file, const Page& page, const char*& message) {
    // Both structures are created before the error jump is set up; a failure here is reported as
    // lack of memory.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) {
        png_destroy_write_struct(&png, &info);
        message = "out of memory";
        return false;
    }
    // libpng jumps back here on any error after this point; both structures are then freed and
    // false is returned.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        message = "libpng failed";
        return false;
    }
    png_init_io(png, file);
    // One-bit grayscale rows, packed most significant bit first, have the page's row layout, so
    // rows are written straight from bits.
    png_set_IHDR(png, info, static_cast<png_uint_32>(page.width),
                 static_cast<png_uint_32>(page.height), 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // In one-bit grayscale 0 is black; the page has 1 for black.
    png_set_invert_mono(png);
    for (int y = 0; y < page.height; ++y) {
        png_write_row(png, page.bits.data() + static_cast<std::size_t>(y) * page.bytesPerLine);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool writePng(const Page& page, const std::string& path, std::string& error) {
    // A PNG cannot hold an image with zero width or height.
    if (!page.rendered || page.width == 0 || page.height == 0) {
        error = page.rendered ? "page has no pixels" : "page was decoded without its bitmap";
        return false;
    }
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    const char* message = nullptr;
    // message stays null when only fclose failed.
    if (!writePngRows(file.get(), page, message) || std::fclose(file.release()) != 0) {
        error = "cannot write " + path + (message ? std::string(": ") + message : "");
        return false;
    }
    return true;
}

}  // namespace qvpdl
