/*
 * Turns formats into the names scans report and lists of names back into a set of formats. Parsing
 * compares each name with the reader's own name for each single format, so the suffix
 * ReportedFormatName adds is not accepted back.
 */
#include "FormatNames.h"

#include <algorithm>

namespace vindrel {
namespace {

bool TakesAddOn(ZXing::BarcodeFormat format) {
    return format == ZXing::BarcodeFormat::EAN8 || format == ZXing::BarcodeFormat::EAN13 ||
           format == ZXing::BarcodeFormat::UPCA || format == ZXing::BarcodeFormat::UPCE;
}

// Exactly the names a symbol can be reported with; the reader's own parser would also
// take other spellings and the group names.
bool FormatNamed(const std::string& name, ZXing::BarcodeFormat& format) {
    // Each single format is one bit of Any, so testing bit by bit leaves out the groups, which
    // have several. The bit != 0 test ends the loop should the shift run off the top.
    const auto known = static_cast<unsigned>(ZXing::BarcodeFormat::Any);
    for (unsigned bit = 1; bit != 0 && bit <= known; bit <<= 1) {
        if ((known & bit) == 0) {
            continue;
        }
        const auto candidate = static_cast<ZXing::BarcodeFormat>(bit);
        if (name == ZXing::ToString(candidate)) {
            format = candidate;
            return true;
        }
    }
    return false;
}

std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    // For " QRCode " the first kept index is 1 and the last 6, so 6 - 1 + 1 = 6 characters stay.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace

std::string ReportedFormatName(ZXing::BarcodeFormat format, bool eanSupport) {
    std::string name = ZXing::ToString(format);
    if (eanSupport && TakesAddOn(format)) {
        name += " Extention";
    }
    return name;
}

bool ParseFormatNames(const char* names, ZXing::BarcodeFormats& formats) {
    ZXing::BarcodeFormats parsed;
    const std::string all = names != nullptr ? names : "";
    std::size_t start = 0;
    while (start <= all.size()) {
        // "QRCode,EAN-13" has 13 characters: the comma at 6 moves start to 7, then no comma is
        // found, min gives 13, and start = 14 ends the loop.
        const std::size_t comma = std::min(all.find(',', start), all.size());
        const std::string name = Trimmed(all.substr(start, comma - start));
        start = comma + 1;
        if (name.empty()) {
            continue;
        }
        ZXing::BarcodeFormat format = ZXing::BarcodeFormat::None;
        if (!FormatNamed(name, format)) {
            return false;
        }
        parsed |= format;
    }
    formats = parsed;
    return true;
}

} // namespace vindrel
