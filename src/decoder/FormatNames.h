// Barcode format names as scans report them, both ways.
#pragma once

#include <ZXing/BarcodeFormat.h>

#include <string>

namespace vindrel {

// The reader's name of the format, with " Extention" for EAN/UPC symbols read with EAN
// support (then always with their add-on).
std::string ReportedFormatName(ZXing::BarcodeFormat format, bool eanSupport);

// Comma-separated names of single formats ("QRCode,EAN-13"), blanks around each allowed;
// null, empty or only separators: every format. False, `formats` untouched, when a
// name is not one of them.
bool ParseFormatNames(const char* names, ZXing::BarcodeFormats& formats);

} // namespace vindrel
