#pragma once

#include <pappl/pappl.h>

#include <cstdint>
#include <string>
#include <vector>

// Every IPP request passes here once it is read and before PAPPL acts on it,
// and every answer before it is written. PAPPL 1.3.1 has no hook there (its
// authorization callback is not called for Get-Printer-Attributes nor the
// system operations), so the app takes the libcups calls PAPPL makes at those
// two moments (ippNewResponse and ippWrite; ippRead and httpRead to know the
// connection and count a chunked document): libpappl calls them through the
// dynamic linker, which finds the executable's definitions first.
//
// What is done there:
//   - "requested-attributes" loses repeated names, and a list too long for any
//     real client is refused with client-error-request-value-too-long:
//     libcups 2.4's ippCreateRequestedArray, which PAPPL calls for Get-Printer-
//     Attributes, Get-Jobs, Get-Job-Attributes, Get-System-Attributes, Get-
//     Printers, Get-Subscription-Attributes and Get-Subscriptions without a
//     cap, keeps duplicates and takes square time in them (1,000 x "all" cost
//     12-26 s of CPU). Not fixed in any PAPPL release up to 1.4.9.
//   - "all" with other names is answered as "all" alone, and the groups
//     "printer-description" and "job-template" name the printer's vendor
//     attributes too: libcups expands groups into registered names only, so
//     CUPS's "all,media-col-database" lost every vendor attribute.
//   - Cancel-My-Jobs goes to the app and a client's own
//     "job-originating-host-name" is dropped (JobAccess).
//   - A document larger than the limit is refused with
//     client-error-request-entity-too-large before PAPPL spools it (from
//     Content-Length), or stopped where it passes the limit (chunked), and
//     job-, pdf- and jpeg-k-octets-supported say the limit.
namespace RequestBounds {

// Values of "requested-attributes" taken, repeats included: every name and
// group IPP registers is about 600; CUPS and ipptool send fewer than 100.
constexpr std::size_t kMaxRequestedValues = 1024;
// Distinct names taken after repeats are dropped.
constexpr std::size_t kMaxRequestedNames = 640;
// The largest document by default: a quarter of the spool's free space, so
// that four uploads at once cannot fill it, and never more than 1 GiB, which
// holds several hundred pages of scanned PDF.
constexpr std::int64_t kDefaultMaxDocumentBytes = std::int64_t(1) << 30;
constexpr int kFreeSpaceShare = 4;
// "max-document-size" (megabytes) may set the cap between these.
constexpr std::int64_t kMinMaxDocumentMegabytes = 1;
constexpr std::int64_t kMaxMaxDocumentMegabytes = 64 * 1024;

// Reads the "max-document-size" server option; false with what is wrong.
bool configure(int numOptions, cups_option_t* options, std::string& error);

// Starts checking the requests of `system`, whose printers offer the vendor
// attributes named `vendorNames` (without -default/-supported) and spool in
// `spoolDirectory`.
void install(pappl_system_t* system, const std::vector<std::string>& vendorNames,
             const std::string& spoolDirectory);

// The largest document taken now, in bytes: the configured cap, or a quarter
// of the spool's free space when that is less.
std::int64_t maxDocumentBytes();

// The requested-attributes rules above applied to `request` in place; false
// with the status and message to refuse it with.
bool boundRequestedAttributes(ipp_t* request, const std::vector<std::string>& vendorNames,
                              ipp_status_t& status, std::string& message);

}  // namespace RequestBounds
