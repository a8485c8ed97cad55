#pragma once

#include <pappl/pappl.h>

#include <string>
#include <vector>

// Liberal in what a job asks for: a job attribute whose value the printer
// does not list among its "name-supported" values is taken out of the
// request, so the job prints with the printer's default for it, and the
// client is told so (successful-ok-ignored-or-substituted-attributes, the
// value in the unsupported-attributes group). A client that asks for exact
// fidelity (ipp-attribute-fidelity true) keeps its request as it is, to be
// refused. CUPS queues made by cups-browsed restore saved defaults such as
// print-quality 0 and orientation-requested 0 into every job.
namespace LiberalAttributes {

// One value the printer does not have.
struct Ignored {
    std::string name;     // "print-quality"
    std::string given;    // the value as it arrived ("0")
    std::string instead;  // the printer's default that prints instead, empty when unknown
};

// Job attributes the request's own checks judge in other ways: counts,
// ranges, names and the hold time.
constexpr const char* kLeftAlone[] = {"copies",       "page-ranges", "job-name",
                                      "job-priority", "job-sheets",  "job-hold-until"};

// True when the request asks for exact attribute fidelity.
bool wantsFidelity(ipp_t* request);

// Takes each unsupported job attribute out of `request`; `printer` holds the
// printer's "name-supported" and "name-default" attributes. Each one taken
// out is first copied into `unsupported` (in the unsupported-attributes
// group) when that is given. A request with fidelity is left as it is.
std::vector<Ignored> relax(ipp_t* request, ipp_t* printer, ipp_t* unsupported);

// "print-quality=0 (the default normal instead)" for the log.
std::string describe(const Ignored& ignored);

}  // namespace LiberalAttributes
