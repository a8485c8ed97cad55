/*
 * Builds the label table for the printer's settings from a PPD file read through libcups, and
 * converts such tables to and from the strings-file format. load() fills english_ in a fixed
 * order: vendor options without sameAs, then the media source, media type, output bin and sides
 * choices, then resolution and the print-quality entries with their resolution suffixes, then the
 * booklet preset and the bare quality words. LabelBuilder keeps the first text added for any key.
 * inLanguage() lays the built-in German translations over that list key by key and re-appends the
 * quality suffixes kept from load().
 */
#include "printerapp/labels/PrinterLabels.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "job/PPDReader.h"

// libcups marks its PPD API deprecated; it is still the one reader of PPD
// option and choice texts (with their encoding turned into UTF-8).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>

// The committed German labels (printerapp/labels/strings/de.strings), built in.
extern const char kGermanStrings[];

namespace {

// Labels written for the settings, used where the PPD has no text of its own.
const std::map<std::string, std::string> kWrittenLabels = {
    {"toner-save", "Toner Save"},
    {"pages-per-side", "Pages per Side"},
    {"pages-per-side-order", "Page Order on a Side"},
    {"booklet", "Booklet"},
    {"finishing-template.booklet-maker", "Folded, Two-Sided"},
    {"booklet-binding-edge", "Booklet Binding"},
    {"poster-pieces", "Sheets per Poster"},
    {"poster-pieces.1", "1 (No Poster)"},
    {"flip-horizontal", "Mirror Image"},
    {"skip-blank-pages", "Skip Blank Pages"},
    {"zoom", "Zoom"},
    {"fit-to-page", "Fit to Page"},
    {"media-source", "Paper Source"},
    {"media-type", "Media Type"},
    {"output-bin", "Output Bin"},
    {"sides", "Two-Sided Printing"},
    {"printer-resolution", "Resolution"},
    {"print-quality", "Print Quality"},
};

// print-quality enum values and their words.
struct QualityWord {
    const char* keyword;
    int value;
    const char* word;
};
// The values are the IPP print-quality enums: draft 3, normal 4, high 5. load() looks up a
// resolution for each one in the QualityLadder.
constexpr QualityWord kQualities[] = {
    {"draft", 3, "Draft"}, {"normal", 4, "Normal"}, {"high", 5, "High"}};

using PpdPointer = std::unique_ptr<ppd_file_t, void (*)(ppd_file_t*)>;

// A PPD text is used only when it is non-empty, at most kMaxLabelBytes long, and free of control
// characters (below 0x20 or DEL), since stringsFile writes each label on one line.
bool usableText(const char* text) {
    if (!text || !*text) return false;
    const std::string value = text;
    return value.size() <= PrinterLabels::kMaxLabelBytes &&
           std::none_of(value.begin(), value.end(),
                        [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// The PPD's text for an option, or for one of its choices when `choice` is given.
std::string ppdText(ppd_file_t* ppd, const std::string& option, const std::string& choice = "") {
    // The result is empty when the option, the choice or a usable text is missing, so callers fall
    // back to written labels.
    ppd_option_t* found = ppdFindOption(ppd, option.c_str());
    if (!found) return {};
    if (choice.empty()) {
        return usableText(found->text) ? found->text : std::string();
    }
    ppd_choice_t* item = ppdFindChoice(found, choice.c_str());
    return item && usableText(item->text) ? item->text : std::string();
}

// A keyword as words, for a value neither the PPD nor the table names.
std::string keywordAsWords(const std::string& keyword) {
    // For example, "long-edge" becomes "Long edge": hyphens become spaces and only the first
    // letter is upper-cased.
    std::string words = keyword;
    std::replace(words.begin(), words.end(), '-', ' ');
    if (!words.empty()) {
        words[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(words[0])));
    }
    return words;
}

std::string written(const std::string& key, const std::string& value) {
    // The table is searched by the full key; when the key is absent, the value is shown as words.
    // For example, "media-type.plain" is not in the table, so it gives "Plain".
    auto it = kWrittenLabels.find(key);
    return it != kWrittenLabels.end() ? it->second : keywordAsWords(value);
}

// Only quotes and backslashes are escaped, which readQuoted turns back into themselves.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// Reads one quoted string at `at`, undoing \" and \\; false when unterminated.
bool readQuoted(const std::string& line, size_t& at, std::string& out) {
    if (at >= line.size() || line[at] != '"') return false;
    out.clear();
    for (++at; at < line.size(); ++at) {
        char c = line[at];
        // at is left just past the closing quote so the caller continues there.
        if (c == '"') {
            ++at;
            return true;
        }
        // A backslash takes the next character literally, except n, which becomes a newline. A
        // backslash that ends the line is kept, and the string then counts as unterminated.
        if (c == '\\' && at + 1 < line.size()) {
            c = line[++at];
            if (c == 'n') c = '\n';
        }
        out += c;
    }
    return false;
}

void skipSpaces(const std::string& line, size_t& at) {
    while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
}

class LabelBuilder {
  public:
    explicit LabelBuilder(std::vector<LabelEntry>& out) : out_(out) {}

    void add(const std::string& key, const std::string& text) {
        // The first add wins for a key. Later adds of the same key are dropped, and the order of
        // first insertion is kept.
        if (seen_.insert(key).second) out_.push_back({key, text});
    }

  private:
    std::vector<LabelEntry>& out_;
    std::set<std::string> seen_;
};

// An IPP attribute mapped onto a PPD option, each value onto one of its choices.
void addChoices(LabelBuilder& labels, ppd_file_t* ppd, const std::string& attribute,
                const std::string& ppdOption, const std::vector<PpdChoice>& choices) {
    // The attribute is named by the PPD option's text, else by its written label, else by the
    // attribute keyword as words.
    const std::string name = ppdText(ppd, ppdOption);
    labels.add(attribute, !name.empty() ? name : written(attribute, attribute));
    for (const PpdChoice& choice : choices) {
        const std::string key = attribute + "." + choice.ipp;
        // A choice with no PPD counterpart skips the PPD. For example, "sides.one-sided" is not in
        // the table, so it becomes "One sided".
        const std::string text = choice.ppd.empty() ? "" : ppdText(ppd, ppdOption, choice.ppd);
        labels.add(key, !text.empty() ? text : written(key, choice.ipp));
    }
}

void addVendorOption(LabelBuilder& labels, ppd_file_t* ppd, const VendorOption& option) {
    // Non-boolean vendor options are labelled like any other mapped attribute.
    if (option.syntax != VendorOption::Syntax::Boolean) {
        addChoices(labels, ppd, option.name, option.ppdOption, option.choices);
        return;
    }
    // A switch that stands for one choice of a PPD option ("fit-to-page" is
    // Zoom=Auto) is named by that choice, any other by its option.
    const std::string onChoice = ppdChoiceFor(option.choices, "true");
    std::string name = onChoice != "True" && !onChoice.empty()
                           ? ppdText(ppd, option.ppdOption, onChoice)
                           : ppdText(ppd, option.ppdOption);
    labels.add(option.name, !name.empty() ? name : written(option.name, option.name));
    // Only a plain True/False PPD option gives its own on and off texts; every other switch shows
    // On and Off.
    const std::string on = onChoice == "True" ? ppdText(ppd, option.ppdOption, "True") : "";
    const std::string off = onChoice == "True" ? ppdText(ppd, option.ppdOption, "False") : "";
    labels.add(option.name + ".true", !on.empty() ? on : "On");
    labels.add(option.name + ".false", !off.empty() ? off : "Off");
}

}  // namespace

bool PrinterLabels::load(const std::string& ppdPath, const PrinterCapabilities& caps,
                         std::string& error) {
    struct stat info = {};
    // The size is checked before libcups parses the file, with the same limit PPDReader uses.
    if (::stat(ppdPath.c_str(), &info) != 0 || info.st_size > PPDReader::kMaxFileBytes) {
        error = "the PPD file " + ppdPath + " is missing or larger than " +
                std::to_string(PPDReader::kMaxFileBytes) + " bytes";
        return false;
    }
    PpdPointer ppd(ppdOpenFile(ppdPath.c_str()), ppdClose);
    if (!ppd) {
        int line = 0;
        ppd_status_t status = ppdLastError(&line);
        error = "cannot read the texts of the PPD file " + ppdPath + ": " + ppdErrorString(status) +
                " on line " + std::to_string(line);
        return false;
    }
    // english_ is rebuilt on each load, and qualitySuffixes_ is cleared below for the same reason,
    // so a second load leaves no stale entries.
    english_.clear();
    LabelBuilder labels(english_);
    // Standard attributes (number-up) are named by the clients themselves.
    for (const VendorOption& option : caps.vendorOptions) {
        if (option.sameAs.empty()) addVendorOption(labels, ppd.get(), option);
    }
    // These are added after the vendor options, so a key a vendor option already added keeps the
    // vendor option's text.
    addChoices(labels, ppd.get(), "media-source", "InputSlot", caps.sources);
    addChoices(labels, ppd.get(), "media-type", "MediaType", caps.types);
    addChoices(labels, ppd.get(), "output-bin", "MediaDestination", caps.bins);
    addChoices(labels, ppd.get(), "sides", "Duplex", caps.sides);

    // Each quality says the resolution it prints at, in the PPD's words.
    const std::string resolution = ppdText(ppd.get(), "Resolution");
    // The empty value never shows, since "printer-resolution" and "print-quality" are in
    // kWrittenLabels.
    labels.add("printer-resolution",
               !resolution.empty() ? resolution : written("printer-resolution", ""));
    labels.add("print-quality", written("print-quality", ""));
    const QualityLadder ladder = qualityLadder(caps);
    qualitySuffixes_.clear();
    for (const QualityWord& quality : kQualities) {
        // Each quality takes its dpi from the ladder (normal, 4, takes normalDpi). The PPD's
        // Resolution choice text for that dpi is used, else plain text such as "600 dpi".
        const int dpi = quality.value == 3   ? ladder.draftDpi
                        : quality.value == 4 ? ladder.normalDpi
                                             : ladder.highDpi;
        const std::string ppdChoice = ppdChoiceFor(caps.resolutions, std::to_string(dpi));
        std::string dpiText = ppdChoice.empty() ? "" : ppdText(ppd.get(), "Resolution", ppdChoice);
        if (dpiText.empty()) dpiText = std::to_string(dpi) + " dpi";
        // Draft also saves toner: "600 dpi, Toner Save Strong".
        if (quality.value == IPP_QUALITY_DRAFT && !ladder.draftTonerSave.empty()) {
            const VendorOption* toner = caps.findVendorOption("toner-save");
            const std::string choice = ppdChoiceFor(toner->choices, ladder.draftTonerSave);
            dpiText += ", " + ppdText(ppd.get(), toner->ppdOption) + " " +
                       ppdText(ppd.get(), toner->ppdOption, choice);
        }
        const std::string key = "print-quality." + std::to_string(quality.value);
        // The suffix is stored by key so that inLanguage can append it to a translated word, for
        // example a German word followed by " (600 dpi)".
        qualitySuffixes_[key] = " (" + dpiText + ")";
        labels.add(key, quality.word + qualitySuffixes_[key]);
    }
    // CUPS's "Finishing Preset" choice that prints the booklet.
    labels.add(
        "finishing-template.booklet-maker",
        written("booklet", "") + " (" + written("finishing-template.booklet-maker", "") + ")");
    // The words alone, by keyword, for the web interface's quality buttons
    // (its style sheet adds the resolution).
    for (const QualityWord& quality : kQualities) {
        // These keyword keys, such as "print-quality.normal", differ from the numeric keys above,
        // so both sets end up in the table.
        labels.add(std::string("print-quality.") + quality.keyword, quality.word);
    }
    return true;
}

std::vector<LabelEntry> PrinterLabels::inLanguage(const std::string& language) const {
    // Any language other than "de" gets the English list unchanged.
    if (language != "de") return english_;
    std::vector<LabelEntry> german;
    std::string error;
    std::map<std::string, std::string> translations;
    // If the built-in German file fails to parse, translations stays empty and the English texts
    // are returned unchanged.
    if (parseStringsFile(kGermanStrings, german, error)) {
        for (const LabelEntry& entry : german) translations[entry.key] = entry.text;
    }
    // Starting from english_ keeps every key and its order; keys missing from the German file stay
    // in English.
    std::vector<LabelEntry> labels = english_;
    for (LabelEntry& label : labels) {
        auto it = translations.find(label.key);
        if (it == translations.end()) continue;
        auto suffix = qualitySuffixes_.find(label.key);
        label.text = it->second + (suffix != qualitySuffixes_.end() ? suffix->second : "");
    }
    return labels;
}

std::vector<std::string> PrinterLabels::languages() {
    return {"en", "de"};
}

std::string PrinterLabels::stringsFile(const std::vector<LabelEntry>& labels) {
    std::ostringstream out;
    for (const LabelEntry& label : labels) {
        // Each entry becomes one line, "key" = "text"; which is the form parseStringsFile reads
        // back.
        out << '"' << escaped(label.key) << "\" = \"" << escaped(label.text) << "\";\n";
    }
    return out.str();
}

bool PrinterLabels::parseStringsFile(const std::string& text, std::vector<LabelEntry>& labels,
                                     std::string& error) {
    labels.clear();
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        size_t at = 0;
        skipSpaces(line, at);
        if (at == line.size() || line.compare(at, 2, "//") == 0 ||
            (line.compare(at, 2, "/*") == 0 && line.find("*/", at) != std::string::npos)) {
            continue;
        }
        LabelEntry entry;
        // Each later step runs only while ok holds, because && short-circuits, so at does not
        // advance past a failed token.
        bool ok = readQuoted(line, at, entry.key);
        skipSpaces(line, at);
        ok = ok && at < line.size() && line[at++] == '=';
        skipSpaces(line, at);
        ok = ok && readQuoted(line, at, entry.text);
        skipSpaces(line, at);
        ok = ok && at < line.size() && line[at++] == ';';
        skipSpaces(line, at);
        // Trailing text after the semicolon, an empty key or a text longer than kMaxLabelBytes
        // rejects the whole input. labels then keeps only the lines before it.
        if (!ok || at != line.size() || entry.key.empty() || entry.text.size() > kMaxLabelBytes) {
            error = "line " + std::to_string(number) + " is not \"key\" = \"text\"; (" + line + ")";
            return false;
        }
        labels.push_back(std::move(entry));
    }
    return true;
}

#pragma GCC diagnostic pop
