// Usage: dshow_capture.exe INDEX COUNT
// A Windows program that lists the cameras as the library does, then captures COUNT
// pictures from camera INDEX through a DirectShow graph (device, sample grabber, null
// renderer), as OpenCV's DirectShow back-end does. Prints "INDEX<TAB>NAME" per camera,
// "cameras N", then per picture "WxH" and the B G R of its top-left and bottom-left
// pixels; "no picture" when none came within 10 seconds.
#include "platform/Platform.h"

#include <initguid.h>

#include <dshow.h>
#include <qedit.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

// Not defined by the import libraries.
DEFINE_GUID(CLSID_SampleGrabberFilter, 0xc1f400a0, 0x3f08, 0x11d3, 0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37);
DEFINE_GUID(CLSID_NullRendererFilter, 0xc1f400a4, 0x3f08, 0x11d3, 0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37);

namespace {

// Gives up one COM reference and nulls the caller's own pointer, which is why it takes a reference
// to the pointer. A null pointer is left alone, so it can be called on an interface that was not
// obtained, or twice on the same one.
template <typename T> void Release(T*& object) {
    if (object) {
        object->Release();
        object = nullptr;
    }
}

// Counts the video input devices from 0 in enumeration order and binds the one at `wanted`. The
// result is null when there are no devices, when the number is negative or past the end, or when
// the bind fails. Otherwise the caller owns the returned reference.
IBaseFilter* CameraFilter(int wanted) {
    ICreateDevEnum* system = nullptr;
    IEnumMoniker* devices = nullptr;
    IBaseFilter* filter = nullptr;
    // The second call is compared with S_OK because an empty device category gives S_FALSE, a
    // success code, together with a null enumerator that the loop below could not use.
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                reinterpret_cast<void**>(&system))) ||
        system->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &devices, 0) != S_OK) {
        Release(system);
        return nullptr;
    }
    IMoniker* device = nullptr;
    // The loop runs on after the match so that each moniker handed out by Next is released by the
    // same line.
    for (int index = 0; devices->Next(1, &device, nullptr) == S_OK; ++index) {
        if (index == wanted) {
            device->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
        }
        Release(device);
    }
    Release(devices);
    Release(system);
    return filter;
}

// Builds the graph camera, grabber, sink, runs it and polls the grabber for `count` pictures.
// Returns 1 when the graph cannot be created or connected; a picture that does not arrive is only
// printed and leaves the result at 0.
int Capture(int index, int count) {
    IBaseFilter* camera = CameraFilter(index);
    IGraphBuilder* graph = nullptr;
    ICaptureGraphBuilder2* builder = nullptr;
    IBaseFilter* grabberFilter = nullptr;
    IBaseFilter* sink = nullptr;
    ISampleGrabber* grabber = nullptr;
    IMediaControl* control = nullptr;
    if (!camera ||
        FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&graph))) ||
        FAILED(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                                reinterpret_cast<void**>(&builder))) ||
        FAILED(CoCreateInstance(CLSID_SampleGrabberFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&grabberFilter))) ||
        FAILED(CoCreateInstance(CLSID_NullRendererFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&sink)))) {
        std::printf("no graph\n");
        return 1;
    }
    builder->SetFiltergraph(graph);
    grabberFilter->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&grabber));
    // Asking for RGB24 before the pins are connected makes the graph convert whatever the camera
    // delivers. The pixel arithmetic below relies on it: three bytes a pixel, in the order B, G,
    // R.
    AM_MEDIA_TYPE wanted{};
    wanted.majortype = MEDIATYPE_Video;
    wanted.subtype = MEDIASUBTYPE_RGB24;
    grabber->SetMediaType(&wanted);
    // Without buffering the grabber keeps no copy of a sample, and GetCurrentBuffer would have
    // nothing to give.
    grabber->SetBufferSamples(TRUE);
    // The filters have to be in the graph before RenderStream can connect them.
    graph->AddFilter(camera, L"camera");
    graph->AddFilter(grabberFilter, L"grabber");
    graph->AddFilter(sink, L"sink");
    if (FAILED(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, camera, grabberFilter, sink))) {
        std::printf("not connected\n");
        return 1;
    }
    // The picture size is known only once the pins are connected. `header` points into the format
    // block of `connected`, which stays allocated until the end of the function.
    AM_MEDIA_TYPE connected{};
    grabber->GetConnectedMediaType(&connected);
    const BITMAPINFOHEADER& header = reinterpret_cast<VIDEOINFOHEADER*>(connected.pbFormat)->bmiHeader;
    const int width = header.biWidth;
    const int height = header.biHeight;
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    control->Run();
    std::vector<unsigned char> picture;
    for (int n = 0; n < count; ++n) {
        long size = 0;
        // Unsigned subtraction keeps the 10 second limit right when the tick count wraps: from
        // 0xFFFFFFF0 to 0x10 is 32 ms.
        const DWORD start = GetTickCount();
        // Each picture once: the buffer is emptied by reading it.
        while ((grabber->GetCurrentBuffer(&size, nullptr) != S_OK || size <= 0) && GetTickCount() - start < 10000) {
            Sleep(5);
        }
        if (size <= 0) {
            std::printf("no picture\n");
            continue;
        }
        picture.resize(static_cast<std::size_t>(size));
        grabber->GetCurrentBuffer(&size, reinterpret_cast<long*>(picture.data()));
        // A bottom-up picture: its last row is the top one.
        const std::size_t stride = static_cast<std::size_t>(width) * 3;
        // For 640x480 the stride is 1920, so the top row starts at byte 1920 * 479 = 919680.
        const unsigned char* top = picture.data() + stride * static_cast<std::size_t>(height - 1);
        const unsigned char* bottom = picture.data();
        std::printf("%dx%d %u %u %u / %u %u %u\n", width, height, top[0], top[1], top[2], bottom[0], bottom[1],
                    bottom[2]);
        Sleep(100);
    }
    control->Stop();
    CoTaskMemFree(connected.pbFormat);
    Release(control);
    Release(grabber);
    Release(sink);
    Release(grabberFilter);
    Release(builder);
    Release(graph);
    Release(camera);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s INDEX COUNT\n", argv[0]);
        return 2;
    }
    const std::vector<vindrel::platform::CameraDevice> cameras = vindrel::platform::ListCaptureCameras();
    for (const auto& camera : cameras) {
        std::printf("%d\t%s\n", camera.index, camera.name.c_str());
    }
    std::printf("cameras %zu\n", cameras.size());
    // COM has to be initialised on this thread before Capture creates its first object.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const int result = Capture(std::atoi(argv[1]), std::atoi(argv[2]));
    CoUninitialize();
    std::fflush(stdout);
    return result;
}
