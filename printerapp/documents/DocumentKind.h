#pragma once

#include <cstddef>

// What a document is, told from its first bytes: clients label documents
// wrongly (CUPS's implicitclass backend sends a JPEG as application/pdf) or
// not at all (application/octet-stream), and printing a JPEG as a PDF only
// fails after Ghostscript has tried for seconds.
namespace DocumentKind {

// Bytes enough to tell every format apart: a PDF's header may follow up to
// 1 KB of other bytes, as PDF readers accept.
constexpr size_t kSniffBytes = 1024 + 8;

// The MIME type of the document that begins with `bytes`, or nullptr when it
// is none of the formats the printer reads: PDF, PostScript, JPEG, PNG, PWG
// raster, Apple raster and the printer's own stream (kNativeFormat).
const char* formatOf(const unsigned char* bytes, size_t size, const char* nativeFormat);

}  // namespace DocumentKind
