#include "printerapp/labels/PrinterStrings.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "printerapp/labels/PrinterLabels.h"

namespace PrinterStrings {
namespace {

// What install() made; PAPPL keeps pointers into these strings, so they
// live for the whole run. Set once before the server runs.
struct Installed {
    std::vector<std::string> languages;
    std::vector<std::string> paths;
    std::vector<std::string> files;
    std::string uri;
    std::string footer;
};
Installed gInstalled;

constexpr size_t kMaxAcceptLanguageBytes = 256;

// The languages of PAPPL 1.3.1's own web pages that have no labels here.
constexpr const char* kOtherPageLanguages[] = {"es", "fr", "it", "ja", "nb-NO", "pl", "tr"};

// The language to answer in: the first of Accept-Language ("de-DE,de;q=0.9,en")
// there are labels for, else English.
size_t languageFor(const char* acceptLanguage) {
    std::string list = acceptLanguage ? acceptLanguage : "";
    if (list.size() > kMaxAcceptLanguageBytes) list.resize(kMaxAcceptLanguageBytes);
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        std::string tag = list.substr(start, end - start);
        tag = tag.substr(0, tag.find(';'));
        tag.erase(0, tag.find_first_not_of(' '));
        tag = tag.substr(0, tag.find_first_of(" -_"));
        for (char& c : tag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (size_t i = 0; i < gInstalled.languages.size(); ++i) {
            if (gInstalled.languages[i] == tag) return i;
        }
        start = end + 1;
    }
    return 0;
}

bool serveNegotiated(pappl_client_t* client, void*) {
    http_t* http = papplClientGetHTTP(client);
    const std::string& file =
        gInstalled.files[languageFor(httpGetField(http, HTTP_FIELD_ACCEPT_LANGUAGE))];
    if (!papplClientRespond(client, HTTP_STATUS_OK, nullptr, "text/strings", 0, file.size())) {
        return false;
    }
    return httpWrite2(http, file.data(), file.size()) == static_cast<ssize_t>(file.size());
}

// CSS text from a PPD label: letters, digits, spaces and a little punctuation.
std::string cssText(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || std::strchr(" .,()/-", c)) out += static_cast<char>(c);
    }
    return out;
}

// PAPPL's printing defaults page always lists draft, normal and high, and the
// resolutions, which the jobs take from the quality: the page shows the
// qualities the printer has, each with what it prints at, and stacks labels
// above their fields on a narrow screen.
std::string styleSheet(const PrinterCapabilities& caps, const std::vector<LabelEntry>& english) {
    const QualityLadder ladder = qualityLadder(caps);
    const std::vector<std::string> offered = ladder.offered();
    std::string css = "<style>";
    const char* qualities[][2] = {{"draft", "3"}, {"normal", "4"}, {"high", "5"}};
    for (const auto& quality : qualities) {
        const std::string input =
            std::string("label:has(> input[name=\"print-quality\"][value=\"") + quality[0] + "\"])";
        bool isOffered = false;
        for (const std::string& name : offered) isOffered = isOffered || name == quality[0];
        if (!isOffered) {
            css += input + "{display:none}";
            continue;
        }
        for (const LabelEntry& label : english) {
            if (label.key != std::string("print-quality.") + quality[1]) continue;
            const size_t open = label.text.find(" (");
            if (open != std::string::npos) {
                css += input + "::after{content:\"" + cssText(label.text.substr(open)) + "\"}";
            }
        }
    }
    css += "tr:has(> td > select[name=\"printer-resolution\"]){display:none}";
    // The standard names of a vendor setting are for IPP clients; the page
    // sets the default under the vendor name.
    for (const VendorOption& option : caps.vendorOptions) {
        if (!option.sameAs.empty()) {
            css += "tr:has(> td > select[name=\"" + option.name + "\"]){display:none}";
        }
    }
    css +=
        "@media (max-width:600px){table.form{width:100%}"
        "table.form th,table.form td{display:block;text-align:left;line-height:1.4;"
        "padding:2px 0}table.form th{padding-top:12px}table.form select{max-width:100%}}";
    css += "</style>";
    return css;
}

}  // namespace

bool install(pappl_system_t* system, const AppSettings& settings, const char* listenHostname,
             const std::string& footerHtml, std::string& error) {
    PrinterLabels labels;
    if (!labels.load(settings.ppdPath, settings.capabilities, error)) {
        return false;
    }
    gInstalled = Installed();
    gInstalled.languages = PrinterLabels::languages();
    // Reserved up front: PAPPL keeps pointers to these strings.
    gInstalled.paths.reserve(gInstalled.languages.size());
    gInstalled.files.reserve(gInstalled.languages.size());
    for (const std::string& language : gInstalled.languages) {
        gInstalled.paths.push_back(kPathPrefix + language + ".strings");
        gInstalled.files.push_back(PrinterLabels::stringsFile(labels.inLanguage(language)));
        const char* path = gInstalled.paths.back().c_str();
        const char* file = gInstalled.files.back().c_str();
        // Loads the labels into the language's localization, which stays
        // when the language-tagged resource goes (see the header).
        papplSystemAddStringsData(system, path, language.c_str(), file);
        papplSystemRemoveResource(system, path);
        papplSystemAddResourceString(system, path, "text/strings", file);
    }
    papplSystemAddResourceCallback(system, kNegotiatedPath, "text/strings", serveNegotiated,
                                   nullptr);
    // PAPPL's pages in its other languages name the settings in English
    // rather than by their attribute names.
    for (const char* language : kOtherPageLanguages) {
        if (!papplSystemFindLoc(system, language)) continue;
        const std::string path = std::string(kPathPrefix) + "page-" + language + ".strings";
        papplSystemAddStringsData(system, path.c_str(), language, gInstalled.files.front().c_str());
        papplSystemRemoveResource(system, path.c_str());
    }

    // The host clients reach the server by: the one address it listens on,
    // else its host name (as DNS-SD announces it).
    char host[256] = "";
    if (listenHostname && *listenHostname && std::strcmp(listenHostname, "*") != 0) {
        std::snprintf(host, sizeof(host), "%s", listenHostname);
    } else {
        papplSystemGetHostName(system, host, sizeof(host));
    }
    const int port = papplSystemGetHostPort(system);
    if (*host && port > 0) {
        char uri[1024];
        httpAssembleURI(HTTP_URI_CODING_ALL, uri, sizeof(uri), "http", nullptr, host, port,
                        kNegotiatedPath);
        gInstalled.uri = uri;
    }

    gInstalled.footer = footerHtml + styleSheet(settings.capabilities, labels.english());
    papplSystemSetFooterHTML(system, gInstalled.footer.c_str());
    return true;
}

void addDriverAttributes(ipp_t* attributes) {
    if (gInstalled.languages.empty()) return;
    std::vector<const char*> languages;
    for (const std::string& language : gInstalled.languages) languages.push_back(language.c_str());
    ippAddStrings(attributes, IPP_TAG_PRINTER, IPP_TAG_LANGUAGE,
                  "printer-strings-languages-supported", static_cast<int>(languages.size()),
                  nullptr, languages.data());
    if (!gInstalled.uri.empty()) {
        ippAddString(attributes, IPP_TAG_PRINTER, IPP_TAG_URI, "printer-strings-uri", nullptr,
                     gInstalled.uri.c_str());
    }
}

}  // namespace PrinterStrings
