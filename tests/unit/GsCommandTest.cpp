/*
 * Checks how GsWrapper::buildGsCommand turns a PrintJob into the Ghostscript command line, and how
 * GsWrapper::inputArgument quotes the input path. The command is stored in the static
 * GsWrapper::gsCommand_ rather than returned. Every expected command is kSwitches followed by a
 * resolution, the fixed cups raster settings, a colour-space value and the input argument. Gray
 * and colour differ only in their -dcupsColorSpace value.
 */
#include <gtest/gtest.h>

#include "job/PrintJob.h"
#include "render/GsWrapper.h"

namespace {

// Fixed prefix shared by every expected command. Its trailing space separates it from the switches
// appended for each job.
const std::string kSwitches =
    "gs -dSAFER -dNOPAUSE -dBATCH -dNOINTERPOLATE -dNOMEDIAATTRS -dShowAcroForm "
    "-sstdout=%stderr -sDEVICE=cups ";

}  // namespace

// Resolution::Fineness yields -r1200x1200, the same as Dpi1200. The path "stdin" becomes the bare
// -_ argument, while every other path is single-quoted.
TEST(GsCommand, FollowsRenderModeResolutionAndInput) {
    struct Case {
        RenderMode renderMode;
        Resolution resolution;
        std::string filePath;
        std::string expected;
    } cases[] = {
        {RenderMode::Gray, Resolution::Dpi600, "stdin",
         kSwitches + "-r600x600 -dcupsBitsPerColor=8 -dcupsColorOrder=0 -dcupsColorSpace=3 "
                     "-sOutputFile=%stdout -f -_"},
        {RenderMode::Gray, Resolution::Dpi1200, "/var/spool/cups/d00042-001",
         kSwitches + "-r1200x1200 -dcupsBitsPerColor=8 -dcupsColorOrder=0 -dcupsColorSpace=3 "
                     "-sOutputFile=%stdout -f '/var/spool/cups/d00042-001'"},
        {RenderMode::Gray, Resolution::Fineness, "doc.pdf",
         kSwitches + "-r1200x1200 -dcupsBitsPerColor=8 -dcupsColorOrder=0 -dcupsColorSpace=3 "
                     "-sOutputFile=%stdout -f 'doc.pdf'"},
        // Colour is rendered as CMYK, a raster the driver reads.
        {RenderMode::Color, Resolution::Dpi600, "stdin",
         kSwitches + "-r600x600 -dcupsBitsPerColor=8 -dcupsColorOrder=0 -dcupsColorSpace=6 "
                     "-sOutputFile=%stdout -f -_"},
        {RenderMode::Color, Resolution::Fineness, "/tmp/a b.pdf",
         kSwitches + "-r1200x1200 -dcupsBitsPerColor=8 -dcupsColorOrder=0 -dcupsColorSpace=6 "
                     "-sOutputFile=%stdout -f '/tmp/a b.pdf'"},
    };
    for (const Case& c : cases) {
        PrintJob job;
        job.renderMode = c.renderMode;
        job.resolution = c.resolution;
        job.filePath = c.filePath;
        // Each call overwrites the static gsCommand_, so the result must be read before the next
        // build.
        GsWrapper::buildGsCommand(job);
        EXPECT_EQ(GsWrapper::gsCommand_, c.expected) << c.filePath;
    }
}

// Only renderMode, resolution and filePath feed the command. Changing page size, duplex,
// orientation and quality on the same job leaves the string byte for byte equal, Quality::Fineness
// included, unlike Resolution::Fineness.
TEST(GsCommand, PageSizeAndOtherSettingsDoNotChangeTheCommand) {
    PrintJob job;
    job.filePath = "stdin";
    GsWrapper::buildGsCommand(job);
    std::string const plain = GsWrapper::gsCommand_;
    job.pageSize = PageSize::Letter;
    job.duplex = Duplex::DuplexTumble;
    job.orientation = Orientation::Landscape;
    job.quality = Quality::Fineness;
    GsWrapper::buildGsCommand(job);
    EXPECT_EQ(GsWrapper::gsCommand_, plain);
}

TEST(GsCommand, ProcessNameIsFixed) {
    EXPECT_EQ(GsWrapper::pdfToRasterProcessName_, "PdfToRaster");
}

// Paths are wrapped in single quotes, and each embedded quote is written as '\'' (close, escaped
// quote, reopen), so "it's.pdf" becomes 'it'\''s.pdf'. Shell metacharacters and newlines stay
// literal inside the quotes, and an empty path still yields one empty argument ''.
TEST(GsCommand, QuotesFileNamesForTheShell) {
    struct Case {
        std::string filePath;
        std::string expected;
    } cases[] = {
        {"plain.pdf", "'plain.pdf'"},
        {"my doc.pdf", "'my doc.pdf'"},
        {"it's.pdf", "'it'\\''s.pdf'"},
        {"''", "''\\'''\\'''"},
        {"$(rm -rf ~).pdf", "'$(rm -rf ~).pdf'"},
        {"`id`;ls|cat&", "'`id`;ls|cat&'"},
        {"line\nbreak", "'line\nbreak'"},
        {"", "''"},
        // Names Ghostscript would read as a switch, an argument file or a device.
        {"-sOutputFile=/etc/passwd", "'./-sOutputFile=/etc/passwd'"},
        {"-", "'./-'"},
        {"@args", "'./@args'"},
        {"%pipe%id", "'./%pipe%id'"},
        {"/abs/-x.pdf", "'/abs/-x.pdf'"},
        {"stdin", "-_"},
        {"./stdin", "'./stdin'"},
    };
    // Relative names starting with '-', '@' or '%' get a "./" prefix before quoting, and absolute
    // paths do not. "./stdin" names a file, while "stdin" alone selects -_.
    for (const Case& c : cases) {
        EXPECT_EQ(GsWrapper::inputArgument(c.filePath), c.expected) << c.filePath;
    }
}
