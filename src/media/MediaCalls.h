// The calls that need OpenCV's capture, window and image codec libraries: a host pays
// for those (and for the toolkits and codecs they bring) only once it opens a camera or
// decodes a picture file in its own process. Where the library is a shared object they
// are served by a module of their own, loaded on first use; elsewhere they are linked in.
// Plain C calls across: nothing is thrown over the boundary, a call that failed says so by
// a negative result and describes the failure. Pictures are OpenCV's own matrices, whose
// core both sides share.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <new>
#include <stdexcept>
#include <vector>

extern "C" {

// Changes whenever the table or what its calls mean changes: a module of another
// version is refused rather than called.
enum { VINDREL_MEDIA_ABI = 1 };

enum vindrel_media_failure_kind {
    VINDREL_MEDIA_OPENCV = 1,        // OpenCV's error: code, text, function, file, line
    VINDREL_MEDIA_OUT_OF_MEMORY = 2, // nothing else filled
    VINDREL_MEDIA_OTHER = 3,         // another exception's text
};

struct vindrel_media_failure {
    int kind;
    int code;
    int line;
    char text[1024];
    char function[256];
    char file[256];
};

struct vindrel_media_capture; // one camera: OpenCV's capture

// Every call that takes a failure fills it when its result is negative. The calls on one
// capture come one at a time; window calls come from the thread that holds the windows.
struct vindrel_media_calls {
    int abi; // VINDREL_MEDIA_ABI

    vindrel_media_capture* (*capture_new)(void); // null: out of memory
    void (*capture_delete)(vindrel_media_capture* capture);
    // 1 when camera `index` is open through back-end `api` (a cv::CAP_* value), else 0.
    int (*capture_open)(vindrel_media_capture* capture, int index, int api, vindrel_media_failure* failure);
    void (*capture_release)(vindrel_media_capture* capture);
    int (*capture_is_opened)(vindrel_media_capture* capture);
    // The back-end serving the opened camera; cv::CAP_ANY when unknown.
    int (*capture_api)(vindrel_media_capture* capture);
    // 1 and a picture, or 0 and an empty one.
    int (*capture_read)(vindrel_media_capture* capture, cv::Mat* picture, vindrel_media_failure* failure);
    // 1 when the back-end took the property's value, else 0.
    int (*capture_set)(vindrel_media_capture* capture, int property, double value, vindrel_media_failure* failure);

    // OpenCV's window calls of the same names; 0 when done.
    int (*named_window)(const char* name, int flags, vindrel_media_failure* failure);
    int (*resize_window)(const char* name, int width, int height, vindrel_media_failure* failure);
    int (*set_window_property)(const char* name, int property, double value, vindrel_media_failure* failure);
    int (*move_window)(const char* name, int x, int y, vindrel_media_failure* failure);
    int (*show_picture)(const char* name, const cv::Mat* picture, vindrel_media_failure* failure);
    int (*destroy_window)(const char* name, vindrel_media_failure* failure);
    // Handles the windows' events for up to `milliseconds` (cv::waitKey; its key is dropped).
    int (*wait_key)(int milliseconds, vindrel_media_failure* failure);

    // The host's toolkit: see platform::FindWindowHome and the two after it.
    int (*window_home)(int ownThreadStarted);
    void (*post_to_host_gui)(void (*job)(void));
    void (*process_host_gui_events)(void);

    // A picture in the format `extension` (".png", ...) names; 1 and the file's bytes in
    // `encoded`, 0 when the encoder refused. No writer for the extension is a failure.
    int (*encode_picture)(const char* extension, const cv::Mat* picture, std::vector<unsigned char>* encoded,
                          vindrel_media_failure* failure);
    // The colour picture a file's bytes decode to; empty when they decode to none.
    int (*decode_picture)(const unsigned char* bytes, std::size_t size, cv::Mat* picture,
                          vindrel_media_failure* failure);
};

// The module's one entry: its table when it was built for `abi`, else null.
typedef const vindrel_media_calls* (*vindrel_media_entry)(int abi);
const vindrel_media_calls* vindrel_media_table(int abi);

} // extern "C"

namespace vindrel {

// A failed call's failure thrown on the library's side, as the call itself threw it.
[[noreturn]] inline void RaiseMediaFailure(const vindrel_media_failure& failure) {
    switch (failure.kind) {
    case VINDREL_MEDIA_OPENCV:
        throw cv::Exception(failure.code, failure.text, failure.function, failure.file, failure.line);
    case VINDREL_MEDIA_OUT_OF_MEMORY:
        throw std::bad_alloc();
    default:
        throw std::runtime_error(failure.text);
    }
}

// `result`, unless it tells of a failure, which is then thrown.
inline int MediaChecked(int result, const vindrel_media_failure& failure) {
    if (result < 0) {
        RaiseMediaFailure(failure);
    }
    return result;
}

} // namespace vindrel
