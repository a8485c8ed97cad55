/*
 * Tests the Image type itself: the per-format plane and bit table, resize, size arithmetic beyond
 * 32 bits, blank checks over pixel data and over single raster bands, deep copy and buffer-taking
 * move. It also covers parking pixel data in a temporary file with saveToDisk and bringing it back
 * with loadFromDisk. TempEnvironment unsets the temporary-directory variables so each parking test
 * decides which directory is used, and LogCapture checks the message each path writes. makeRaster
 * lays out a zeroed raster of planes, each split into equal bands, which the band-pointer and
 * blank-band tests index into.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

#include "image/Image.h"
#include "tests/unit/ImageTestSupport.h"

using image_test::LogCapture;
using image_test::patternSamples;
using image_test::TempDir;

namespace {

// Clears the four temporary-directory variables for one test; set() gives
// one a value. The previous values come back afterwards.
class TempEnvironment {
  public:
    // One guard per variable, held until the object goes away, so every test starts with all four
    // unset.
    TempEnvironment() {
        for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
            guards_.push_back(std::make_unique<qvtest::ScopedEnvironment>(name, std::nullopt));
        }
    }
    // Overwrites directly; the guard for the same name, built earlier, still brings back the value
    // it found.
    void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

  private:
    std::vector<std::unique_ptr<qvtest::ScopedEnvironment>> guards_;
};

// The parked image files in a directory.
std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names = qvtest::listDirectory(dir);
    names.erase(
        std::remove_if(names.begin(), names.end(),
                       [](const std::string& name) { return name.rfind("image_", 0) != 0; }),
        names.end());
    return names;
}

off_t fileSize(const std::string& path) {
    struct stat info = {};
    // Yields -1 when stat fails, so a missing file never matches an expected size.
    return ::stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

Image cmykImage(int width, int height) {
    Image image;
    image.resize(width, height, width, Image::Format::Cmyk);
    image.data = patternSamples(image.data.size());
    return image;
}

// Gives an image a raster of `bands` bands per plane, all zero.
void makeRaster(Image& image, int bytesPerLine, int bandRows, int bands) {
    image.rasterBytesPerLine = bytesPerLine;
    // The raster width counts eight pixels per byte, so 32 bytes per line give 256.
    image.rasterWidth = bytesPerLine * 8;
    image.bandHeight = bandRows;
    image.rasterHeight = bandRows * bands;
    // One plane per channel: 32 bytes, 128 rows and 3 bands give 12288 bytes per plane, 12288 for
    // Gray and 49152 for CMYK.
    image.raster.assign(image.rasterPlaneSize() * Image::channelNum(image.format), 0);
}

}  // namespace

TEST(ImageTest, DefaultImageIsEmptyGrayAndBlank) {
    Image image;
    EXPECT_TRUE(image.tempFilePath.empty());
    EXPECT_FALSE(image.savedToDisk);
    EXPECT_EQ(image.format, Image::Format::Gray);
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.height, 0);
    EXPECT_EQ(image.channels, 0);
    EXPECT_EQ(image.bandHeight, 0);
    EXPECT_TRUE(image.data.empty());
    EXPECT_TRUE(image.raster.empty());
    EXPECT_TRUE(image.isBlank());
}

TEST(ImageTest, FormatTableGivesPlanesAndBits) {
    struct Case {
        int format;
        int planes;
        int bits;
    };
    for (const Case& c :
         {Case{0, 1, 8}, Case{1, 4, 32}, Case{2, 0, 0}, Case{7, 0, 0}, Case{-1, 0, 0}}) {
        const auto format = static_cast<Image::Format>(c.format);
        EXPECT_EQ(Image::channelNum(format), c.planes) << "format " << c.format;
        EXPECT_EQ(Image::bitsPerPixel(format), c.bits) << "format " << c.format;
    }
}

TEST(ImageTest, ResizeSizesZeroesAndLogs) {
    struct Case {
        int format;
        int channels;
    };
    for (const Case& c : {Case{0, 1}, Case{1, 4}, Case{2, 0}, Case{9, 0}}) {
        LogCapture log;
        Image image;
        // Stale bytes in both buffers show that resize zeroes the data and drops the raster.
        image.data.assign(10, 0xFF);
        image.raster.assign(10, 0xFF);
        image.bandHeight = 128;
        image.resize(30, 20, 32, static_cast<Image::Format>(c.format));
        EXPECT_EQ(image.channels, c.channels);
        // The size follows bytesPerLine, not width: 20 * 32 is 640 bytes per plane, 2560 for CMYK
        // and nothing for formats without channels.
        EXPECT_EQ(image.data.size(), size_t(20) * 32 * c.channels);
        EXPECT_TRUE(image.isBlank());
        EXPECT_TRUE(image.raster.empty());
        EXPECT_EQ(image.bandHeight, 128) << "band fields keep their values";
        EXPECT_TRUE(log.contains("[Debug] Resized image to 30x20, bytesPerLine=32, format=" +
                                 std::to_string(c.format)))
            << log.contents();
    }
}

TEST(ImageTest, SizesAreComputedInSixtyFourBits) {
    // A poster-sized CMYK page: more bytes than a 32-bit int holds.
    Image image;
    image.width = 30000;
    image.height = 20000;
    image.bytesPerLine = 30000;
    image.channels = 4;
    // 30000 * 20000 * 4 = 2.4e9 bytes, past 2^31 = 2147483648.
    EXPECT_EQ(image.dataSize(), size_t(30000) * 20000 * 4);
    EXPECT_GT(image.dataSize(), size_t(1) << 31);
    image.height = -5;
    EXPECT_EQ(image.dataSize(), 0u) << "a negative size counts as empty";
}

TEST(ImageTest, OneNonZeroSampleAnywhereMakesItNotBlank) {
    Image image = cmykImage(37, 29);  // odd sizes: not a multiple of any word or block
    std::fill(image.data.begin(), image.data.end(), 0);
    ASSERT_TRUE(image.isBlank());
    const size_t plane = image.planeSize();
    // Probes the first byte, both sides of 256, the last byte of plane 0 (1072 for 37 x 29), the
    // first of plane 1, inside plane 2 and the very last byte.
    for (size_t position : {size_t(0), size_t(255), size_t(256), plane - 1, plane, 2 * plane + 7,
                            image.data.size() - 1}) {
        image.data[position] = 1;
        EXPECT_FALSE(image.isBlank()) << "non-zero byte at " << position;
        image.data[position] = 0;
    }
}

TEST(ImageTest, CopyIsDeepAndSelfAssignmentKeepsEverything) {
    Image original = cmykImage(5, 4);
    makeRaster(original, 32, 2, 1);
    original.raster[3] = 0x80;
    original.tempFilePath = "/tmp/image_abc";
    original.savedToDisk = true;

    // The copy must own separate data and raster buffers: changing it must leave the original as
    // it was.
    Image copy(original);
    copy.data[0] ^= 0xFF;
    copy.raster[3] = 0;
    EXPECT_NE(copy.data[0], original.data[0]);
    EXPECT_EQ(original.raster[3], 0x80);
    EXPECT_EQ(copy.tempFilePath, original.tempFilePath);
    EXPECT_EQ(copy.rasterHeight, original.rasterHeight);

    Image assigned;
    assigned = original;
    EXPECT_EQ(assigned.data, original.data);
    EXPECT_EQ(assigned.raster, original.raster);
    EXPECT_EQ(assigned.format, Image::Format::Cmyk);

    const std::vector<uint8_t> before = original.data;
    Image& self = original;
    // Self-assignment through a reference must keep both the pixels and the 32 * 2 * 4 = 256
    // raster bytes.
    original = self;
    EXPECT_EQ(original.data, before);
    EXPECT_EQ(original.raster.size(), 32u * 2 * 4);
}

TEST(ImageTest, MoveTakesBuffersAndSourceKeepsSizes) {
    Image source = cmykImage(6, 3);
    makeRaster(source, 32, 4, 1);
    source.tempFilePath = "/tmp/image_xyz";
    source.savedToDisk = true;
    const std::vector<uint8_t> pixels = source.data;

    // Only the buffers move; size fields, path and flag stay in the source.
    Image moved(std::move(source));
    EXPECT_EQ(moved.data, pixels);
    // 32 bytes * 4 rows * 1 band * 4 planes.
    EXPECT_EQ(moved.raster.size(), 32u * 4 * 4);
    EXPECT_TRUE(source.data.empty());
    EXPECT_TRUE(source.raster.empty());
    EXPECT_EQ(source.width, 6);
    EXPECT_EQ(source.height, 3);
    EXPECT_EQ(source.tempFilePath, "/tmp/image_xyz");
    EXPECT_TRUE(source.savedToDisk);

    Image target = cmykImage(2, 2);
    // Move assignment over an image that already has its own buffers.
    target = std::move(moved);
    EXPECT_EQ(target.data, pixels);
    EXPECT_EQ(target.width, 6);
    EXPECT_TRUE(moved.data.empty());
    EXPECT_TRUE(moved.raster.empty());
    EXPECT_EQ(moved.rasterBytesPerLine, 32);
}

TEST(ImageTest, BandPointersAddressThePlanes) {
    Image gray;
    gray.resize(8, 8, 8, Image::Format::Gray);
    makeRaster(gray, 32, 128, 3);
    Image cmyk;
    cmyk.resize(8, 8, 8, Image::Format::Cmyk);
    makeRaster(cmyk, 32, 128, 3);

    // A plane is bytesPerLine * bandHeight * bands, and a band within it is 4096 bytes. CMYK
    // planes run C, M, Y, K, while Gray keeps its black band in plane 0.
    const size_t plane = 32 * 128 * 3;
    const size_t band = 32 * 128;
    EXPECT_EQ(gray.bandDataK(0), gray.raster.data());
    EXPECT_EQ(gray.bandDataK(2), gray.raster.data() + 2 * band);
    EXPECT_EQ(cmyk.bandDataC(1), cmyk.raster.data() + band);
    EXPECT_EQ(cmyk.bandDataM(1), cmyk.raster.data() + plane + band);
    EXPECT_EQ(cmyk.bandDataY(0), cmyk.raster.data() + 2 * plane);
    EXPECT_EQ(cmyk.bandDataK(2), cmyk.raster.data() + 3 * plane + 2 * band);
    // Same raster size: the black band of the CMYK image lies three planes on.
    EXPECT_EQ((cmyk.bandDataK(1) - cmyk.raster.data()) - (gray.bandDataK(1) - gray.raster.data()),
              static_cast<ptrdiff_t>(3 * plane));
}

TEST(ImageTest, BlankBandLooksOnlyAtItsBandAndPlane) {
    Image cmyk;
    cmyk.resize(8, 8, 8, Image::Format::Cmyk);
    makeRaster(cmyk, 32, 128, 3);
    // The last byte of band 1 of the magenta plane.
    cmyk.bandDataM(1)[32 * 128 - 1] = 0x01;
    for (int band = 0; band < 3; ++band) {
        for (int channel = 0; channel < 4; ++channel) {
            // Channel 1 is the magenta plane, per bandDataM.
            const bool dirty = band == 1 && channel == 1;
            EXPECT_EQ(cmyk.isBlankBand(band, static_cast<Image::ColorChannel>(channel)), !dirty)
                << "band " << band << " channel " << channel;
        }
    }

    Image gray;
    gray.resize(8, 8, 8, Image::Format::Gray);
    makeRaster(gray, 32, 128, 2);
    gray.bandDataK(0)[5] = 0x40;
    EXPECT_FALSE(gray.isBlankBand(0, Image::ColorChannel::Black));
    EXPECT_TRUE(gray.isBlankBand(1, Image::ColorChannel::Black));
}

TEST(ImageTest, BlankBandRejectsInvalidChannelAndOutOfRangeBands) {
    Image gray;
    gray.resize(8, 8, 8, Image::Format::Gray);
    makeRaster(gray, 32, 128, 2);
    {
        LogCapture log;
        // 4 is past the four channels: the call returns false and logs an error.
        EXPECT_FALSE(gray.isBlankBand(0, static_cast<Image::ColorChannel>(4)));
        EXPECT_TRUE(log.contains("[Error] Invalid color channel: 4")) << log.contents();
    }
    {
        LogCapture log;
        // Outside the raster: nothing there to print, and nothing read.
        EXPECT_TRUE(gray.isBlankBand(2, Image::ColorChannel::Black));
        EXPECT_TRUE(gray.isBlankBand(-1, Image::ColorChannel::Black));
        EXPECT_TRUE(gray.isBlankBand(0, Image::ColorChannel::Magenta));
        EXPECT_TRUE(log.contains("[Error] Band 2 of plane 0 lies outside the raster"));
    }
    Image empty;
    // A default image has no raster, so its bands have size 0.
    EXPECT_TRUE(empty.isBlankBand(0, Image::ColorChannel::Black)) << "a band of size 0 is blank";
}

TEST(ImageTest, SaveParksPixelsAndLoadBringsThemBack) {
    TempDir dir;
    TempEnvironment environment;
    environment.set("TMPDIR", dir.path());
    LogCapture log;

    Image image = cmykImage(33, 17);
    // With 35 bytes per row, dataSize() is 17 * 35 * 4 = 2380, padding included, which the file
    // size must match.
    image.bytesPerLine = 35;  // rows with padding, as read from a raster
    image.data = patternSamples(image.dataSize(), 7);
    const std::vector<uint8_t> pixels = image.data;

    image.saveToDisk();
    ASSERT_TRUE(image.savedToDisk);
    EXPECT_EQ(image.tempFilePath.rfind(dir.path() + "/image_", 0), 0u) << image.tempFilePath;
    EXPECT_TRUE(image.data.empty());
    // Capacity 0 shows the buffer was released, not merely cleared.
    EXPECT_EQ(image.data.capacity(), 0u) << "parking returns the memory";
    EXPECT_TRUE(image.isBlank());
    EXPECT_EQ(image.width, 33);
    EXPECT_EQ(fileSize(image.tempFilePath), static_cast<off_t>(17 * 35 * 4));
    EXPECT_TRUE(log.contains("[Debug] Attempting to save image to disk at: " + dir.path()));
    EXPECT_TRUE(log.contains("[Debug] Image saved to disk at: " + image.tempFilePath));

    // Parking an already parked image must not replace the file with nothing.
    image.saveToDisk();
    EXPECT_EQ(filesIn(dir.path()).size(), 1u);

    // Loading reads the file back and deletes it, but keeps savedToDisk and the path.
    image.loadFromDisk();
    EXPECT_EQ(image.data, pixels);
    EXPECT_FALSE(exists(image.tempFilePath));
    EXPECT_TRUE(image.savedToDisk) << "flag and path stay as they were";
    EXPECT_TRUE(log.contains("[Debug] Image loaded from disk at: " + image.tempFilePath + ", " +
                             std::to_string(pixels.size()) + " bytes read"));

    // The file is gone: a second load leaves the pixels alone.
    image.loadFromDisk();
    EXPECT_EQ(image.data, pixels);
    EXPECT_TRUE(log.contains("[Warning] Failed to load image from disk at: " + image.tempFilePath));
}

TEST(ImageTest, TemporaryDirectoryFollowsTheEnvironment) {
    TempDir dir;
    {
        TempEnvironment environment;
        environment.set("TMP", dir.path());
        Image image = cmykImage(4, 4);
        image.saveToDisk();
        EXPECT_EQ(image.tempFilePath.rfind(dir.path() + "/image_", 0), 0u) << image.tempFilePath;
        image.loadFromDisk();
    }
    {
        TempEnvironment environment;
        // A missing TMPDIR directory and an empty TEMPDIR are both passed over, leaving /tmp.
        environment.set("TMPDIR", dir.path() + "/missing");
        environment.set("TEMPDIR", "");
        Image image = cmykImage(4, 4);
        image.saveToDisk();
        EXPECT_EQ(image.tempFilePath.rfind("/tmp/image_", 0), 0u) << image.tempFilePath;
        image.loadFromDisk();
        EXPECT_FALSE(exists(image.tempFilePath));
    }
}

TEST(ImageTest, FailedParkingKeepsPixelsAndLeavesNoFile) {
    TempDir dir;
    TempEnvironment environment;
    {
        // A directory name so long that the file template loses its XXXXXX.
        std::string deep = dir.path() + "/" + std::string(120, 'd');
        // The directory must really exist, so the failure comes from the file name length, not a
        // missing path.
        ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
        environment.set("TMPDIR", deep);
        LogCapture log;
        Image image = cmykImage(8, 8);
        const std::vector<uint8_t> pixels = image.data;
        image.saveToDisk();
        EXPECT_FALSE(image.savedToDisk);
        EXPECT_EQ(image.data, pixels);
        EXPECT_TRUE(log.contains("[Warning] Could not create temporary file: ")) << log.contents();
    }
    {
        // The file is created but cannot be written in full.
        environment.set("TMPDIR", dir.path());
        LogCapture log;
        // 100 * 100 * 4 = 40000 bytes, well over the 4096-byte limit.
        Image image = cmykImage(100, 100);
        const std::vector<uint8_t> pixels = image.data;
        {
            // The limit ends with this block, so only saveToDisk runs under it and the checks
            // below can touch files freely.
            qvtest::FileSizeLimit limit(4096);
            ASSERT_TRUE(limit.active());
            image.saveToDisk();
        }
        EXPECT_FALSE(image.savedToDisk);
        // A failed save clears the path, which is why loadFromDisk below finds none.
        EXPECT_TRUE(image.tempFilePath.empty());
        EXPECT_EQ(image.data, pixels);
        EXPECT_TRUE(filesIn(dir.path()).empty()) << "the partial file is removed";
        EXPECT_TRUE(log.contains("[Warning] Failed to save image to disk at: " + dir.path()))
            << log.contents();
        // Nothing was parked, so loading leaves the pixels alone.
        image.loadFromDisk();
        EXPECT_EQ(image.data, pixels);
        EXPECT_TRUE(log.contains("[Warning] No temporary file path to load from."));
    }
}

TEST(ImageTest, ShortParkedFileLeavesTheRestBlank) {
    TempDir dir;
    TempEnvironment environment;
    environment.set("TMPDIR", dir.path());
    Image image = cmykImage(10, 10);
    image.saveToDisk();
    ASSERT_TRUE(image.savedToDisk);
    // Cuts the 400-byte file to 150 bytes.
    ASSERT_EQ(::truncate(image.tempFilePath.c_str(), 150), 0);
    const std::vector<uint8_t> expected = [&] {
        Image fresh = cmykImage(10, 10);
        // The first 150 bytes keep the original pattern and the rest must come back as zero.
        std::fill(fresh.data.begin() + 150, fresh.data.end(), 0);
        return fresh.data;
    }();
    LogCapture log;
    image.loadFromDisk();
    EXPECT_EQ(image.data, expected);
    EXPECT_TRUE(log.contains(", 150 bytes read"));
}
