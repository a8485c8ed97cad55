#pragma once

#include <map>
#include <string>
#include <vector>

#include "printerapp/driver/IppMapping.h"

// One line of a strings file: "key" = "text";
struct LabelEntry {
    std::string key;   // "toner-save", "toner-save.weak", "print-quality.4"
    std::string text;  // "Toner Save", "Weak", "Normal (600 dpi)"
};

// People's words for every setting the printer offers and each of its
// values, in the keys PAPPL's web interface and IPP clients look up
// ("attribute" and "attribute.value"). English comes from the PPD's own
// option and choice texts, with written labels where the PPD has none;
// other languages come from the committed translations, English filling
// any gap so every file names every setting.
class PrinterLabels {
  public:
    // A PPD text longer than this is not used as a label.
    static constexpr size_t kMaxLabelBytes = 128;

    // Builds the English labels for the settings in `caps`, reading the option
    // and choice texts of the PPD at `ppdPath`; false with `error` when the
    // PPD cannot be read.
    bool load(const std::string& ppdPath, const PrinterCapabilities& caps, std::string& error);

    const std::vector<LabelEntry>& english() const { return english_; }
    // The labels in `language` ("en", "de"), every key of english() once.
    std::vector<LabelEntry> inLanguage(const std::string& language) const;

    // The languages there are labels for, English first.
    static std::vector<std::string> languages();
    // A strings file ("text/strings", PWG 5100.13) holding `labels`.
    static std::string stringsFile(const std::vector<LabelEntry>& labels);
    // Reads the lines of a strings file; false with `error` at the first
    // line that is not a comment, blank or "key" = "text";
    static bool parseStringsFile(const std::string& text, std::vector<LabelEntry>& labels,
                                 std::string& error);

  private:
    std::vector<LabelEntry> english_;
    // " (600 dpi)" after each print-quality word, in every language.
    std::map<std::string, std::string> qualitySuffixes_;
};
