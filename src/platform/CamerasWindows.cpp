// The camera list from DirectShow: the video input devices in the order the system
// enumerates them, which is the index OpenCV's capture takes.
#include "HandlesWindows.h"
#include "Platform.h"

#include <dshow.h>
#include <windows.h>

#include <string>
#include <vector>

namespace vindrel::platform {
namespace {

// The device's FriendlyName; empty when it has none.
std::string FriendlyName(IMoniker* device) {
    std::string name;
    IPropertyBag* properties = nullptr;
    if (FAILED(device->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&properties)))) {
        return name;
    }
    VARIANT value;
    VariantInit(&value);
    if (SUCCEEDED(properties->Read(L"FriendlyName", &value, nullptr)) && value.vt == VT_BSTR) {
        name = WideToUtf8(value.bstrVal);
    }
    VariantClear(&value);
    properties->Release();
    return name;
}

void AppendVideoInputs(std::vector<CameraDevice>& cameras) {
    ICreateDevEnum* system = nullptr;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                reinterpret_cast<void**>(&system)))) {
        return;
    }
    IEnumMoniker* devices = nullptr;
    // S_FALSE: the category has no device, and no enumerator comes back.
    if (system->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &devices, 0) == S_OK) {
        IMoniker* device = nullptr;
        for (int index = 0; devices->Next(1, &device, nullptr) == S_OK; ++index) {
            CameraDevice camera;
            camera.index = index;
            camera.name = FriendlyName(device);
            device->Release();
            cameras.push_back(std::move(camera));
        }
        devices->Release();
    }
    system->Release();
}

} // namespace

std::vector<CameraDevice> ListCaptureCameras() {
    std::vector<CameraDevice> cameras;
    // A thread that already is in an apartment of the other kind (a host's GUI thread)
    // serves as it is.
    const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(joined) && joined != RPC_E_CHANGED_MODE) {
        return cameras;
    }
    try {
        AppendVideoInputs(cameras);
    } catch (...) {
        if (SUCCEEDED(joined)) {
            CoUninitialize();
        }
        throw;
    }
    if (SUCCEEDED(joined)) {
        CoUninitialize();
    }
    return cameras;
}

} // namespace vindrel::platform
