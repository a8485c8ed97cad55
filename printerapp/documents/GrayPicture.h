#pragma once

#include <pappl/pappl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct AppSettings;

// An image document decoded for placing on the page: 8-bit gray on white
// with square pixels. The PNG and JPEG readers both produce it.
struct GrayPicture {
    // Beyond this a file's resolution is taken as a mistake and ignored.
    static constexpr int kMaxPpi = 9600;

    int width = 0;
    int height = 0;
    int ppi = 0;                  // 0 when the file does not say
    std::vector<uint8_t> pixels;  // width x height gray bytes, 255 = white

    // Takes the file's pixels per inch across and down (0 when unknown).
    // Pixels of another shape than square are made square: the finer
    // direction sets the resolution and the coarser one repeats its rows or
    // columns to match. False, the picture unchanged, when that would make it
    // wider or taller than `maxSide` or larger than `maxBytes`.
    bool setResolution(int xPpi, int yPpi, int maxSide, size_t maxBytes);
};

// A picture reader: decodes `path`, refusing pictures wider or taller than
// `maxSide` or larger than `maxBytes`; false with `error` saying why.
using PictureReader = bool (*)(const std::string& path, int maxSide, size_t maxBytes,
                               GrayPicture& picture, std::string& error);

// Prints an image job: the job's file read with `read` within the system's
// image limits, placed as PAPPL places it (placePicture) with the print
// options the app makes. A
// picture that cannot be read aborts the job with the reader's reason.
bool printPicture(pappl_job_t* job, pappl_device_t* device, const AppSettings& settings,
                  PictureReader read);
