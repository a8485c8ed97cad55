#include "printer/JbigEncoder.h"

// JBIG-KIT's header declares C functions without a C++ guard.
extern "C" {
#include <jbig.h>
}

#include <cstring>
#include <new>
#include <stdexcept>

#include "common/Logger.h"

JbigEncoder::JbigEncoder() : buffer(kInitialBufferSize, 0) {}

JbigEncoder::~JbigEncoder() = default;

bool JbigEncoder::encode(unsigned char const* bitmap, int const& width, int const& height,
                         int const& bytesPerLine, unsigned char*& outData,
                         unsigned long& outLength) {
    dataLength = 0;
    outputFailed = false;
    outData = buffer.data();
    outLength = 0;

    if (bitmap == nullptr || width <= 0 || height <= 0) {
        Logger::instance().error("Band encoder: invalid band %dx%d%s", width, height,
                                 bitmap == nullptr ? " without a bitmap" : "");
        return false;
    }
    const std::size_t stride = (static_cast<std::size_t>(width) + 7) / 8;
    if (bytesPerLine < 0 || static_cast<std::size_t>(bytesPerLine) < stride) {
        Logger::instance().error("Band encoder: %d bytes per line is too short for %d pixels",
                                 bytesPerLine, width);
        return false;
    }

    // JBIG-KIT reads rows back to back; repack only when the caller pads them.
    unsigned char const* rows = bitmap;
    if (static_cast<std::size_t>(bytesPerLine) != stride) {
        try {
            packedRows.resize(stride * static_cast<std::size_t>(height));
        } catch (const std::exception&) {
            Logger::instance().error("Band encoder: out of memory for a %dx%d band", width, height);
            return false;
        }
        for (int row = 0; row < height; ++row) {
            std::memcpy(packedRows.data() + stride * row,
                        bitmap + static_cast<std::size_t>(bytesPerLine) * row, stride);
        }
        rows = packedRows.data();
    }

    // JBIG-KIT only reads the planes; its interface is not const-qualified.
    unsigned char* planes[1] = {const_cast<unsigned char*>(rows)};
    jbg_enc_state state;
    jbg_enc_init(&state, static_cast<unsigned long>(width), static_cast<unsigned long>(height), 1,
                 planes, &JbigEncoder::dataOut, this);
    // Sequential single layer, typical prediction on the base layer, every
    // stripe closed with SDRST, 128 lines per stripe, fixed template pixel.
    jbg_enc_options(&state, 0, JBG_TPBON | JBG_SDRST, kLinesPerStripe, 0, -1);
    jbg_enc_out(&state);
    jbg_enc_free(&state);

    if (outputFailed) {
        Logger::instance().error("Band encoder: out of memory for the compressed %dx%d band", width,
                                 height);
        dataLength = 0;
        return false;
    }
    outData = buffer.data();
    outLength = static_cast<unsigned long>(dataLength);
    return true;
}

void JbigEncoder::dataOut(unsigned char* start, std::size_t length, void* file) {
    static_cast<JbigEncoder*>(file)->append(start, length);
}

// Nothing may propagate through JBIG-KIT's C frames: a failed growth marks the
// band as failed and drops the rest of its output.
void JbigEncoder::append(unsigned char const* start, std::size_t length) {
    if (outputFailed || length == 0) {
        return;
    }
    const std::uint64_t needed = dataLength + length;
    std::size_t size = buffer.size();
    while (size < needed) {
        if (size > buffer.max_size() / 2) {
            outputFailed = true;
            return;
        }
        size *= 2;
    }
    if (size != buffer.size()) {
        try {
            buffer.resize(size, 0);
        } catch (const std::exception&) {
            outputFailed = true;
            return;
        }
    }
    std::memcpy(buffer.data() + dataLength, start, length);
    dataLength = needed;
}
