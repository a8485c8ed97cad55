#pragma once

#include <pappl/pappl.h>

// Jobs sent in the printer's own language. Every byte is checked with the
// stream decoder before the first one reaches the printer: a stream that
// does not hold to the language is refused with the decoder's reason, a good
// one goes to the printer unchanged.
namespace NativeStreamFilter {

// Largest native job accepted, in bytes: a whole job is mapped and decoded
// once before it prints.
constexpr long long kMaxJobBytes = 1LL << 30;

// pappl_mime_filter_cb_t for the native format.
bool print(pappl_job_t* job, pappl_device_t* device, void* data);

}  // namespace NativeStreamFilter
