/*
 * Runs the built qvpdl-decode tool as a shell command on a two-page stream made by printStream,
 * then checks its exit status, listing, summary line, error text and the PBM and PNG page images
 * it writes. SetUp makes a fresh directory named after the process id and writes the stream to
 * job.prn there. run() sends the tool's stdout and stderr to files in that directory and reads
 * them back, so one run's output is only valid until the next run overwrites those files. TearDown
 * removes the directory.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/Helpers.h"
#include "tests/support/PrintStreamTestSupport.h"
#include "tests/support/PrintedStream.h"

using namespace printed_stream;
using print_stream_test::readFile;

namespace {

// Outcome of one tool run; status stays -1 when the shell's status shows no normal exit, for
// example when the tool was killed by a signal.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

class QvpdlDecodeToolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = tempDir() + "/qv_decode_tool_" + std::to_string(::getpid());
        // Removes any directory left by an earlier run with the same pid, so the tool never sees
        // stale pbm or png output.
        ASSERT_EQ(std::system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").c_str()), 0);
        Raster page(512, 256);
        // A 50 x 20 rectangle gives the 1000 black dots the listing test looks for, and the second
        // page is blank. The summary expects 3 blank bands and 1 JBIG band, so only the band
        // holding rows 130 to 149 carries data.
        page.fill(Rect{10, 130, 50, 20});
        stream_ = printStream(sampleJob(), {page, Raster(512, 256)});
        streamPath_ = dir_ + "/job.prn";
        writeFile(streamPath_, stream_);
    }
    void TearDown() override { EXPECT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0); }

    static void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        // Skipping fwrite for an empty vector still leaves a zero-byte file, which is what the
        // empty-stream case needs.
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }

    // Runs the tool through the shell with `arguments` (already quoted).
    ToolRun run(const std::string& arguments) {
        const std::string out = dir_ + "/stdout", err = dir_ + "/stderr";
        // Only the tool path is quoted here; arguments go to the shell unchanged, which is how
        // tests pass `<` redirections and several words.
        const std::string command = std::string("'") + QV_DECODER_PATH + "' " + arguments + " >'" +
                                    out + "' 2>'" + err + "'";
        ToolRun result;
        const int status = std::system(command.c_str());
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = readFile(out);
        result.err = readFile(err);
        return result;
    }

    std::string dir_;
    std::string streamPath_;
    std::vector<uint8_t> stream_;
};

}  // namespace

TEST_F(QvpdlDecodeToolTest, ListsAWellFormedStreamAndWritesItsPages) {
    ToolRun result = run("--pbm '" + dir_ + "/pbm' --png '" + dir_ + "/png' '" + streamPath_ + "'");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // rfind from position 0 matches only at the start, so this checks that the listing opens with
    // the job-start UEL at offset 0.
    EXPECT_EQ(result.out.rfind("0x00000000  UEL     universal exit language: job start\n", 0), 0u)
        << result.out;
    EXPECT_NE(result.out.find("  R       band 1: "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(", 1000 black dots\n"), std::string::npos) << result.out;
    // The expected byte count comes from the stream actually written, so it follows any change to
    // sampleJob or printStream.
    EXPECT_NE(result.out.find("\nok: " + std::to_string(stream_.size()) +
                              " bytes, 22 PJL lines, 2 pages, 3 blank and 1 JBIG bands, "
                              "0 warnings\n"),
              std::string::npos)
        << result.out;

    // The images are the decoder's pages, byte for byte.
    const qvpdl::DecodeResult decoded = qvpdl::decodeStream(stream_);
    ASSERT_TRUE(decoded.ok);
    for (int page = 1; page <= 2; ++page) {
        const std::string pbm = readFile(dir_ + "/pbm/page-00" + std::to_string(page) + ".pbm");
        const std::vector<uint8_t>& bits = decoded.pages[page - 1].bits;
        // A P4 PBM is its header followed by the packed bits, so the file must equal that header
        // plus the decoder's bit buffer for the page.
        EXPECT_EQ(pbm, "P4\n512 256\n" + std::string(bits.begin(), bits.end())) << page;
        // Bytes 1 to 3 of a PNG signature spell PNG; only the signature is checked, not the
        // pixels.
        EXPECT_EQ(readFile(dir_ + "/png/page-00" + std::to_string(page) + ".png").substr(1, 3),
                  "PNG");
    }
}

TEST_F(QvpdlDecodeToolTest, ReadsStandardInputQuietly) {
    ToolRun result = run("-q < '" + streamPath_ + "'");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.rfind("ok: ", 0), 0u) << result.out;
    // The first newline being the last byte means -q printed exactly one line.
    EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << "one summary line only";

    writeFile(dir_ + "/empty.prn", {});
    // '-' names standard input explicitly; an empty input still ends with status 0 and an 'empty
    // stream' note.
    result = run("- < '" + dir_ + "/empty.prn'");
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("empty stream"), std::string::npos) << result.out;
}

TEST_F(QvpdlDecodeToolTest, StopsAtTheFirstMalformedByteWithItsOffset) {
    std::vector<uint8_t> broken = stream_;
    const qvpdl::DecodeResult decoded = qvpdl::decodeStream(stream_);
    // Locates the checksum after band 1 of the first page from the band's offset and data length
    // as decodeStream reports them. Flipping the checksum's fourth byte corrupts it without
    // touching the band data before it.
    const size_t checksum =
        decoded.pages[0].bands[1].offset + 5 + decoded.pages[0].bands[1].dataLength;
    broken[checksum + 3] ^= 0xFF;
    writeFile(dir_ + "/broken.prn", broken);

    ToolRun result = run("--pbm '" + dir_ + "/pbm' '" + dir_ + "/broken.prn'");
    EXPECT_EQ(result.status, 1);
    char expected[80];
    // The error is reported at the checksum's start, not at the flipped byte three bytes later.
    std::snprintf(expected, sizeof expected, "qvpdl-decode: error at offset %zu (0x%zx): checksum",
                  checksum, checksum);
    EXPECT_EQ(result.err.rfind(expected, 0), 0u) << result.err;
    // The listing goes as far as the last good command.
    EXPECT_NE(result.out.find("  T       band 0: blank\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("ok:"), std::string::npos);
    // Decoding stopped inside the page, so the test expects readFile to give no content for its
    // PBM.
    EXPECT_EQ(readFile(dir_ + "/pbm/page-001.pbm"), "") << "no complete page to write";
}

TEST_F(QvpdlDecodeToolTest, ExplainsItsCommandLine) {
    struct Case {
        const char* arguments;
        int status;
        const char* output;
    } cases[] = {
        {"--help", 0, "Usage: qvpdl-decode [OPTIONS] [FILE]"},
        {"--bogus", 2, "unknown option --bogus"},
        {"--pbm", 2, "--pbm needs a directory"},
        {"a.prn b.prn", 2, "only one input file"},
        {"/nonexistent/job.prn", 2, "cannot open /nonexistent/job.prn"},
    };
    for (const Case& c : cases) {
        ToolRun result = run(c.arguments);
        EXPECT_EQ(result.status, c.status) << c.arguments;
        EXPECT_NE((result.out + result.err).find(c.output), std::string::npos)
            << c.arguments << ": " << result.out << result.err;
    }
}
