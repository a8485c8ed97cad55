#include "printerapp/server/RequestMending.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "printerapp/documents/DocumentKind.h"
#include "printerapp/driver/IppMapping.h"
#include "printerapp/driver/LiberalAttributes.h"
#include "printerapp/server/QvDriver.h"
#include "printerapp/server/RasterAdmission.h"

namespace RequestMending {
namespace {

using IppPtr = std::unique_ptr<ipp_t, void (*)(ipp_t*)>;

// Fewer peeked bytes than this, none of them a known beginning, may be the
// first piece of a document that arrives slowly: such a document is taken as
// declared.
constexpr size_t kMinJudgedBytes = 64;

constexpr const char* kUntyped = "application/octet-stream";

constexpr const char* kUnknownDocument =
    "The document is none of the formats the printer reads (PDF, PostScript, JPEG, PNG, "
    "PWG raster, Apple raster, QVPDL)";

// The printer's "-supported" and "-default" values: the driver's, and the
// ones PAPPL 1.3.1 sets itself for every printer (printer.c).
IppPtr printerValues(pappl_printer_t* printer) {
    IppPtr values(papplPrinterGetDriverAttributes(printer), ippDelete);
    if (!values) values.reset(ippNew());
    pappl_pr_driver_data_t data;
    papplPrinterGetDriverData(printer, &data);
    static const int kQualities[] = {IPP_QUALITY_DRAFT, IPP_QUALITY_NORMAL, IPP_QUALITY_HIGH};
    static const int kOrientations[] = {IPP_ORIENT_PORTRAIT, IPP_ORIENT_LANDSCAPE,
                                        IPP_ORIENT_REVERSE_LANDSCAPE, IPP_ORIENT_REVERSE_PORTRAIT,
                                        IPP_ORIENT_NONE};
    static const char* const kScalings[] = {"auto", "auto-fit", "fill", "fit", "none"};
    static const char* const kOptimizations[] = {"auto", "graphic", "photo", "text-and-graphic",
                                                 "text"};
    static const char* const kDocumentHandlings[] = {"separate-documents-uncollated-copies",
                                                     "separate-documents-collated-copies"};
    ipp_t* ipp = values.get();
    ippAddIntegers(ipp, IPP_TAG_PRINTER, IPP_TAG_ENUM, "print-quality-supported", 3, kQualities);
    ippAddIntegers(ipp, IPP_TAG_PRINTER, IPP_TAG_ENUM, "orientation-requested-supported", 5,
                   kOrientations);
    ippAddStrings(ipp, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-scaling-supported", 5, nullptr,
                  kScalings);
    ippAddStrings(ipp, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-content-optimize-supported", 5,
                  nullptr, kOptimizations);
    ippAddStrings(ipp, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "multiple-document-handling-supported", 2,
                  nullptr, kDocumentHandlings);
    ippAddInteger(ipp, IPP_TAG_PRINTER, IPP_TAG_ENUM, "print-quality-default",
                  data.quality_default ? data.quality_default : IPP_QUALITY_NORMAL);
    ippAddInteger(ipp, IPP_TAG_PRINTER, IPP_TAG_ENUM, "orientation-requested-default",
                  data.orient_default ? data.orient_default : IPP_ORIENT_NONE);
    if (!ippFindAttribute(ipp, "sides-default", IPP_TAG_ZERO)) {
        ippAddString(ipp, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "sides-default", nullptr,
                     sidesKeyword(data.sides_default));
    }
    if (!ippFindAttribute(ipp, "media-default", IPP_TAG_ZERO) && data.media_default.size_name[0]) {
        ippAddString(ipp, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "media-default", nullptr,
                     data.media_default.size_name);
    }
    return values;
}

// Unsupported values out of a Validate-Job, Print-Job or Create-Job, told to
// the client and written to the log.
void relaxJobAttributes(pappl_client_t* client, pappl_printer_t* printer, ipp_t* request) {
    if (LiberalAttributes::wantsFidelity(request)) return;
    IppPtr values = printerValues(printer);
    IppPtr unsupported(ippNew(), ippDelete);
    const std::vector<LiberalAttributes::Ignored> ignored =
        LiberalAttributes::relax(request, values.get(), unsupported.get());
    if (ignored.empty()) return;
    std::string list;
    for (const LiberalAttributes::Ignored& entry : ignored) {
        list += (list.empty() ? "" : ", ") + LiberalAttributes::describe(entry);
    }
    papplLogClient(client, PAPPL_LOGLEVEL_WARN, "%s: values the printer does not have, ignored: %s",
                   ippOpString(papplClientGetOperation(client)), list.c_str());
    ipp_t* response = papplClientRespondIPP(client, IPP_STATUS_OK_IGNORED_OR_SUBSTITUTED,
                                            "Unsupported values ignored: %s", list.c_str());
    ippCopyAttributes(response, unsupported.get(), 0, nullptr, nullptr);
}

std::string hexStart(const unsigned char* bytes, size_t size) {
    std::string text;
    char pair[3];
    for (size_t i = 0; i < size && i < 8; ++i) {
        std::snprintf(pair, sizeof(pair), "%02X", bytes[i]);
        text += pair;
    }
    return text;
}

// The document's format as its first bytes tell, written into the request's
// "document-format" before PAPPL reads it (and before RasterAdmission, which
// holds raster documents). Returns false for a document that is none of the
// printer's formats.
bool recogniseDocument(pappl_client_t* client, ipp_t* request) {
    http_t* http = papplClientGetHTTP(client);
    if (httpGetState(http) != HTTP_STATE_POST_RECV) return true;
    // Compressed data would have to be inflated first; it prints as declared.
    ipp_attribute_t* compression = ippFindAttribute(request, "compression", IPP_TAG_ZERO);
    if (compression && std::strcmp(ippGetString(compression, 0, nullptr) ?: "", "none") != 0) {
        return true;
    }
    unsigned char bytes[DocumentKind::kSniffBytes];
    const ssize_t peeked = httpPeek(http, reinterpret_cast<char*>(bytes), sizeof(bytes));
    if (peeked <= 0) return true;
    const size_t size = static_cast<size_t>(peeked);
    ipp_attribute_t* declaredAttribute = ippFindAttribute(request, "document-format", IPP_TAG_ZERO);
    const char* declared =
        declaredAttribute ? ippGetString(declaredAttribute, 0, nullptr) : "(none)";
    const std::string declaredText = declared ? declared : "(none)";
    const char* actual = DocumentKind::formatOf(bytes, size, QvDriver::kNativeFormat);
    const char* operation = ippOpString(papplClientGetOperation(client));
    if (!actual) {
        if (size < kMinJudgedBytes) return true;
        papplLogClient(client, PAPPL_LOGLEVEL_ERROR,
                       "%s: the document declared %s begins %s..., none of the formats the "
                       "printer reads: refused",
                       operation, declaredText.c_str(), hexStart(bytes, size).c_str());
        // Not raster either: RasterAdmission lets it by without a wait.
        if (declaredAttribute) ippSetString(request, &declaredAttribute, 0, kUntyped);
        return false;
    }
    if (declaredText == actual) return true;
    papplLogClient(client, declaredText == kUntyped ? PAPPL_LOGLEVEL_INFO : PAPPL_LOGLEVEL_WARN,
                   "%s: the document declared %s is %s and prints as %s", operation,
                   declaredText.c_str(), actual, actual);
    if (declaredAttribute && ippGetGroupTag(declaredAttribute) == IPP_TAG_OPERATION &&
        ippGetValueTag(declaredAttribute) == IPP_TAG_MIMETYPE) {
        ippSetString(request, &declaredAttribute, 0, actual);
    } else if (!declaredAttribute) {
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                     actual);
    }
    return true;
}

// The sender of a Send-Document is the job's owner, as PAPPL names owners:
// the signed-in user, else the requesting-user-name. Only then does the
// refusal end the job (PAPPL checks the owner only after this step).
bool ownsJob(pappl_client_t* client, ipp_t* request, pappl_job_t* job) {
    const char* owner = papplJobGetUsername(job);
    const char* user = papplClientGetUsername(client);
    if (!user || !*user) {
        ipp_attribute_t* name = ippFindAttribute(request, "requesting-user-name", IPP_TAG_NAME);
        user = name ? ippGetString(name, 0, nullptr) : nullptr;
    }
    return owner && user && std::strcmp(owner, user) == 0;
}

// A document none of the printer's formats: the request fails with
// client-error-document-format-error and PAPPL makes no job. A job already
// made by Create-Job ends at once, canceled with the reason (PAPPL 1.3.1 has
// no way to end a job that never processed as aborted).
void refuseDocument(pappl_client_t* client, pappl_printer_t* printer, ipp_t* request) {
    ipp_t* response = papplClientRespondIPP(client, IPP_STATUS_ERROR_DOCUMENT_FORMAT_ERROR, "%s",
                                            kUnknownDocument);
    ippAddString(response, IPP_TAG_OPERATION, IPP_TAG_TEXT, "detailed-status-message", nullptr,
                 kUnknownDocument);
    if (papplClientGetOperation(client) == IPP_OP_SEND_DOCUMENT) {
        ipp_attribute_t* id = ippFindAttribute(request, "job-id", IPP_TAG_INTEGER);
        pappl_job_t* job = id ? papplPrinterFindJob(printer, ippGetInteger(id, 0)) : nullptr;
        if (job && ownsJob(client, request, job)) {
            papplJobSetMessage(job, "%s", kUnknownDocument);
            papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
            papplJobCancel(job);
        }
        return;
    }
    // PAPPL refuses a document-format outside the operation attributes and
    // then makes no job (1.3.1 does not compare the format with the
    // printer's list: any other value it would take and print). The status
    // message becomes PAPPL's; the reason stays in detailed-status-message.
    // With fidelity true PAPPL would make the job whatever its checks found.
    ipp_attribute_t* format = ippFindAttribute(request, "document-format", IPP_TAG_ZERO);
    if (!format) {
        format = ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format",
                              nullptr, kUntyped);
    }
    ippSetGroupTag(request, &format, IPP_TAG_JOB);
    if (ipp_attribute_t* fidelity =
            ippFindAttribute(request, "ipp-attribute-fidelity", IPP_TAG_ZERO)) {
        ippDeleteAttribute(request, fidelity);
    }
}

http_status_t check(pappl_client_t* client, const char* group, gid_t groupId, void* data) {
    ipp_t* request = papplClientGetRequest(client);
    pappl_printer_t* printer = papplClientGetPrinter(client);
    if (!request || !printer) return RasterAdmission::check(client, group, groupId, data);
    const ipp_op_t operation = papplClientGetOperation(client);
    const bool withDocument = operation == IPP_OP_PRINT_JOB || operation == IPP_OP_SEND_DOCUMENT;
    const bool known = !withDocument || recogniseDocument(client, request);
    const http_status_t status = RasterAdmission::check(client, group, groupId, data);
    if (status != HTTP_STATUS_CONTINUE) return status;
    if (!known) refuseDocument(client, printer, request);
    if (operation == IPP_OP_VALIDATE_JOB || operation == IPP_OP_PRINT_JOB ||
        operation == IPP_OP_CREATE_JOB) {
        relaxJobAttributes(client, printer, request);
    }
    return status;
}

}  // namespace

void install(pappl_system_t* system) {
    papplSystemSetAuthCallback(system, "Basic", check, nullptr);
}

}  // namespace RequestMending
