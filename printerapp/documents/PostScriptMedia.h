#pragma once

#include <string>

// The first page's size of a PostScript document read from its text, without
// running it: the DSC comment %%DocumentMedia (its first medium), else the
// page size its prolog asks for (`<< /PageSize [w h] >> setpagedevice`
// before the first page). %%BoundingBox is not a page size: it bounds the
// ink, and a page framed inside it would be taken as smaller than it is.
struct PostScriptMediaLimits {
    // Only so much of the head, and of the tail for "(atend)", is read.
    static constexpr size_t kMaxHeadBytes = 256 * 1024;
    static constexpr size_t kMaxTailBytes = 32 * 1024;
    // Beyond this (about 5 m a side) a size is taken as unreadable.
    static constexpr double kMaxPagePoints = 14400.0;
};

// False when the text says no size within the limits.
bool postScriptPageSize(const std::string& path, double& widthPoints, double& heightPoints);
