// What a careful host does around the C exports: owns its gateway, copies each
// library-owned text out and hands the buffer back.
#pragma once

#include <vindrel/vindrel.h>

#include <exception>
#include <string>

namespace vtest {

// A gateway made and destroyed through the exports.
struct Gateway {
    Gateway() : handle(qr_create_gateway()) {}
    ~Gateway() { qr_destroy_gateway(handle); }
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;
    void* handle;
};

// Copies a library-owned text and hands the buffer back (`which` as qr_clear_db takes it);
// "<null>" when there was none.
inline std::string TakeText(void* gateway, char* text, int which) {
    std::string copy = text != nullptr ? text : "<null>";
    qr_clear_db(gateway, which);
    return copy;
}

// One normal scan on the calling thread, then its text; an exception becomes the text,
// so that a host thread never ends the process with one.
inline std::string ScanAndRead(void* gateway) {
    try {
        qr_start_normal(gateway);
    } catch (const std::exception& error) {
        return std::string("exception: ") + error.what();
    } catch (...) {
        return "exception";
    }
    return TakeText(gateway, qr_get_barcode_data(gateway), 1);
}

} // namespace vtest
