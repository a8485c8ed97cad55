#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Pixels parked on disk while memory is short: a fresh private file in
// tempDir() (mode 0600, created exclusively) that only this process reads
// back. Both functions log what they did; failures are warnings, because the
// caller keeps the pixels in memory instead.

// Writes size bytes to a new parked file and returns its path; an empty path
// when the file could not be created or written (nothing is left behind).
std::string parkBytes(const uint8_t* data, size_t size);

// Reads the parked file at path into bytes, which the caller sizes to what it
// expects; bytesRead tells how many arrived. False when the file cannot be
// opened or is not a regular file, and with exactSize when its size differs
// from bytes.size().
bool readParkedBytes(const std::string& path, std::vector<uint8_t>& bytes, bool exactSize,
                     size_t& bytesRead);
