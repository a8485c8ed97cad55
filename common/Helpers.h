#pragma once

#include <string>

// Upper-cases every byte with toupper in the default locale.
std::string strToUpper(const std::string& text);

// True when |a - b| < epsilon.
bool isEqual(float a, float b, float epsilon);
// True when |a - b| <= tolerance.
bool isEqual(int a, int b, int tolerance);

// round(pixels / dpi * 25.4), half away from zero.
int pixelToMm(int pixels, int dpi);
int pixelToMm(float pixels, int dpi);

// The first of TMPDIR, TMP, TEMP, TEMPDIR that names a writable path, else "/tmp".
std::string tempDir();
