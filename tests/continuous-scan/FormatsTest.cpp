// qr_set_formats: which formats a gateway's scans look for.
#include "ScanRig.h"

namespace ctest {
namespace {

using Formats = ContinuousScan;

// Whether a normal scan over one second finds the code in view.
bool NormalScanFinds(void* gateway, const std::wstring& text) {
    qr_set_timeout(gateway, 1);
    qr_start_normal(gateway);
    std::wstring data;
    get_barcode_data(gateway, data);
    return data == text;
}

TEST_F(Formats, OnlyTheNamedFormatsAreLookedForFromTheNextScan) {
    Show(0, CodeA()); // a QR code
    const struct {
        const char* names;
        int result;
        bool found; // with the formats in force after the call
    } cases[] = {
        {"EAN-13", 0, false},
        {"QRCode", 0, true},
        {"Code128,  EAN-13 ,DataMatrix", 0, false},
        {"qrcode", -1, false},           // unknown: the last setting stays
        {"QRCode,Bogus", -1, false},     // nothing changed either
        {"EAN-13 Extention", -1, false}, // a report's suffix is no format
        {"Matrix-Codes", -1, false},     // nor a group of formats
        {"DataMatrix,QRCode", 0, true},
        {"", 0, true},
        {"Code39", 0, false},
        {nullptr, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names ? c.names : "NULL");
        EXPECT_EQ(qr_set_formats(gateway, c.names), c.result);
        EXPECT_EQ(NormalScanFinds(gateway, TextA()), c.found);
    }
    EXPECT_EQ(qr_set_formats(nullptr, "QRCode"), -1);
}

} // namespace
} // namespace ctest
