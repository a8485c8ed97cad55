#include "common/Logger.h"
#include "printer/Printer.h"

// The layout modes print every page as it is until their own flows exist.
void Printer::printNUp(RasterSession& session) {
    Logger::instance().warning(
        "N-up printing is not available, the pages are printed one per side");
    printNormal(session);
}

void Printer::printBooklet(RasterSession& session) {
    Logger::instance().warning("Booklet printing is not available, the pages are printed in order");
    printNormal(session);
}

void Printer::printPoster(RasterSession& session) {
    Logger::instance().warning(
        "Poster printing is not available, each page is printed on one sheet");
    printNormal(session);
}
