/*
 * Exercises PackedPixels, which packs a page's samples into memory, can park the packed bytes in a
 * file, and unpacks them back on request. The fixture points TMPDIR at a private temporary
 * directory so that every parked file can be listed. The tests check several things. Unpacking
 * returns the exact samples and releases both the page and its file. Appended parts come back one
 * at a time. A missing, shortened, altered or wrongly sized page is refused without touching the
 * output. A failed write keeps the page in memory. Files follow moves, discard and the destructor.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "image/PackedPixels.h"
#include "tests/support/TestSupport.h"
#include "tests/unit/ImageTestSupport.h"

using image_test::patternSamples;

namespace {

// Parked files go to a private directory that the test lists.
class PackedPixelsTest : public ::testing::Test {
  protected:
    // Lists every entry of the private directory as a full path, so a parked page appears here and
    // a released one vanishes.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
            names.push_back(entry.path().string());
        }
        return names;
    }
    const std::string& dir() const { return dir_.path(); }

  private:
    // dir_ is declared before tmpdir_, so it is built first and its path exists for TMPDIR.
    // Members are destroyed in reverse order, so TMPDIR is restored before the directory is
    // removed.
    qvtest::TempDir dir_;
    qvtest::ScopedEnvironment tmpdir_{"TMPDIR", dir_.path()};
};

// A text-like page: white with a few dark runs, as most printed pages are.
std::vector<uint8_t> textLikeSamples(size_t count) {
    // Samples start at 0, and every 97th position begins a run of 9 samples worth 200 + i % 50.
    // For example, bytes 0 to 8 are 200 and bytes 97 to 105 are 247; the last run is cut off at
    // count.
    std::vector<uint8_t> samples(count, 0);
    for (size_t i = 0; i < count; i += 97) {
        for (size_t j = i; j < std::min(count, i + 9); ++j) {
            samples[j] = static_cast<uint8_t>(200 + i % 50);
        }
    }
    return samples;
}

// The sizes include an odd length just over three million and a single byte. After parking, memory
// use drops to zero and the only file is the one at path: mode 0600, exactly packedSize bytes,
// named image_ under TMPDIR. Unpacking returns the samples and leaves neither a page nor a file.
TEST_F(PackedPixelsTest, PagesComeBackUnchangedFromMemoryAndFromTheirFiles) {
    const struct {
        const char* name;
        std::vector<uint8_t> samples;
    } pages[] = {
        {"text-like", textLikeSamples(3'000'001)},
        {"noise", patternSamples(2'500'000, 11)},
        {"one byte", {7}},
    };
    for (const auto& page : pages) {
        for (bool park : {false, true}) {
            SCOPED_TRACE(std::string(page.name) + (park ? ", parked" : ", in memory"));
            PackedPixels packed;
            ASSERT_TRUE(packed.pack(page.samples.data(), page.samples.size()));
            EXPECT_TRUE(packed.holdsPage());
            EXPECT_EQ(packed.bytesInMemory(), packed.packedSize());
            if (park) {
                ASSERT_TRUE(packed.park());
                EXPECT_EQ(packed.bytesInMemory(), 0u);
                ASSERT_EQ(files(), std::vector<std::string>{packed.path()});
                struct stat status = {};
                ASSERT_EQ(::stat(packed.path().c_str(), &status), 0);
                EXPECT_EQ(status.st_mode & 0777, 0600u) << "private to the filter's user";
                EXPECT_EQ(static_cast<size_t>(status.st_size), packed.packedSize());
                EXPECT_EQ(packed.path().rfind(dir() + "/image_", 0), 0u) << packed.path();
            }
            std::vector<uint8_t> back;
            ASSERT_TRUE(packed.unpack(back, page.samples.size()));
            EXPECT_TRUE(back == page.samples);
            EXPECT_FALSE(packed.holdsPage());
            EXPECT_TRUE(files().empty());
        }
    }
}

// Text-like samples must pack below a tenth of their size, while noise may grow by under 1%: under
// 40,000 bytes over its 4,000,000.
TEST_F(PackedPixelsTest, TextPagesShrinkAndNoiseCostsItsOwnSize) {
    const std::vector<uint8_t> text = textLikeSamples(4'000'000);
    const std::vector<uint8_t> noise = patternSamples(4'000'000, 3);
    PackedPixels packedText;
    PackedPixels packedNoise;
    ASSERT_TRUE(packedText.pack(text.data(), text.size()));
    ASSERT_TRUE(packedNoise.pack(noise.data(), noise.size()));
    EXPECT_LT(packedText.packedSize(), text.size() / 10);
    // No page grows by more than the frame's few bytes of bookkeeping.
    EXPECT_LT(packedNoise.packedSize(), noise.size() + noise.size() / 100);
}

// append moves the second packed page in as part 1 and empties its source. unpack then takes every
// part's size and the index wanted, and returns only that part's samples. The file is removed
// whichever part is taken.
TEST_F(PackedPixelsTest, EachOfSeveralPartsComesBackAlone) {
    const std::vector<uint8_t> first = patternSamples(1'500'000, 1);
    const std::vector<uint8_t> second = textLikeSamples(2'700'000);
    for (bool park : {false, true}) {
        for (size_t wanted : {0u, 1u}) {
            SCOPED_TRACE(std::string(park ? "parked" : "in memory") + ", part " +
                         std::to_string(wanted));
            PackedPixels packed;
            PackedPixels other;
            ASSERT_TRUE(packed.pack(first.data(), first.size()));
            ASSERT_TRUE(other.pack(second.data(), second.size()));
            ASSERT_TRUE(packed.append(std::move(other)));
            EXPECT_FALSE(other.holdsPage());
            if (park) {
                ASSERT_TRUE(packed.park());
            }
            std::vector<uint8_t> back;
            ASSERT_TRUE(packed.unpack(back, {first.size(), second.size()}, wanted));
            EXPECT_TRUE(back == (wanted == 0 ? first : second));
            EXPECT_TRUE(files().empty());
        }
    }
}

// Each case damages a page and expects unpack to fail, leave the caller's vector at {1, 2, 3},
// drop the page and remove any file. A single LogCapture spans all four cases.
TEST_F(PackedPixelsTest, ALostDamagedOrForeignPageIsRefusedAndLeavesNoFile) {
    const std::vector<uint8_t> samples = patternSamples(100'000, 5);
    const std::vector<uint8_t> untouched = {1, 2, 3};
    auto parkedPage = [&] {
        PackedPixels packed;
        EXPECT_TRUE(packed.pack(samples.data(), samples.size()));
        EXPECT_TRUE(packed.park());
        return packed;
    };
    auto expectRefused = [&](PackedPixels& packed, size_t size) {
        std::vector<uint8_t> pixels = untouched;
        EXPECT_FALSE(packed.unpack(pixels, size));
        EXPECT_EQ(pixels, untouched);
        EXPECT_FALSE(packed.holdsPage());
        EXPECT_TRUE(files().empty());
    };
    qvtest::LogCapture log;
    {
        SCOPED_TRACE("file removed");
        PackedPixels packed = parkedPage();
        ASSERT_EQ(::unlink(packed.path().c_str()), 0);
        expectRefused(packed, samples.size());
        EXPECT_TRUE(log.contains("[Warning] Failed to load image from disk at: "));
    }
    {
        SCOPED_TRACE("file cut short");
        PackedPixels packed = parkedPage();
        ASSERT_EQ(::truncate(packed.path().c_str(), 1000), 0);
        expectRefused(packed, samples.size());
    }
    {
        SCOPED_TRACE("one byte changed");
        PackedPixels packed = parkedPage();
        const std::string path = packed.path();
        std::string content = qvtest::readFile(path);
        // Flipping one bit in the middle keeps the file's size, and r+b rewrites it in place
        // without truncating, so only the content differs.
        content[content.size() / 2] ^= 0x40;
        {
            FILE* file = std::fopen(path.c_str(), "r+b");
            ASSERT_NE(file, nullptr);
            std::fwrite(content.data(), 1, content.size(), file);
            std::fclose(file);
        }
        expectRefused(packed, samples.size());
        EXPECT_TRUE(log.contains("[Warning] Packed page of ")) << log.contents();
    }
    {
        SCOPED_TRACE("a page of another size");
        PackedPixels inMemory;
        ASSERT_TRUE(inMemory.pack(samples.data(), samples.size()));
        // A count one short in memory and one over when parked are both refused, so the stated
        // sample count must match exactly.
        expectRefused(inMemory, samples.size() - 1);
        PackedPixels parked = parkedPage();
        expectRefused(parked, samples.size() + 1);
    }
}

TEST_F(PackedPixelsTest, AFileThatCannotBeWrittenKeepsThePageInMemory) {
    const std::vector<uint8_t> samples = patternSamples(200'000, 9);
    qvtest::LogCapture log;
    PackedPixels packed;
    ASSERT_TRUE(packed.pack(samples.data(), samples.size()));
    {
        // The file is created but the disk fills up halfway.
        bool parked = false;
        {
            // The limit lives only in this block, so park runs under it and the later unpack runs
            // without it.
            qvtest::FileSizeLimit limit(4096);
            ASSERT_TRUE(limit.active());
            parked = packed.park();
        }
        EXPECT_FALSE(parked);
    }
    // A failed park leaves no file and keeps the page unparked and whole in memory, so the later
    // unpack still returns all 200,000 samples.
    EXPECT_TRUE(files().empty()) << "the partial file is removed";
    EXPECT_TRUE(log.contains("[Warning] Failed to save image to disk at: " + dir()))
        << log.contents();
    EXPECT_FALSE(packed.isParked());
    EXPECT_EQ(packed.bytesInMemory(), packed.packedSize());
    std::vector<uint8_t> back;
    ASSERT_TRUE(packed.unpack(back, samples.size()));
    EXPECT_TRUE(back == samples);
}

// A move transfers the parked file without adding one. Move-assigning onto an object that parked
// its own page deletes that file at once. discard deletes the current file, and the destructor
// deletes whatever is still parked when the block ends.
TEST_F(PackedPixelsTest, ParkedFilesGoWithTheirOwner) {
    const std::vector<uint8_t> samples = textLikeSamples(50'000);
    {
        PackedPixels packed;
        ASSERT_TRUE(packed.pack(samples.data(), samples.size()));
        ASSERT_TRUE(packed.park());
        PackedPixels moved = std::move(packed);
        EXPECT_FALSE(packed.holdsPage());
        EXPECT_EQ(files().size(), 1u);
        PackedPixels other;
        ASSERT_TRUE(other.pack(samples.data(), samples.size()));
        ASSERT_TRUE(other.park());
        EXPECT_EQ(files().size(), 2u);
        other = std::move(moved);  // the file other parked goes at once
        EXPECT_EQ(files().size(), 1u);
        other.discard();
        EXPECT_TRUE(files().empty());
        ASSERT_TRUE(other.pack(samples.data(), samples.size()));
        ASSERT_TRUE(other.park());
    }
    EXPECT_TRUE(files().empty()) << "the destructor removes what is still parked";
}

}  // namespace
