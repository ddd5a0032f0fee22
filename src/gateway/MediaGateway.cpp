#include "MediaGateway.h"

#include "ScanLoop.h"

#include "camera/CameraController.h"
#include "decoder/Decoder.h"
#include "decoder/FormatNames.h"
#include "isolation/DecodeWorker.h"
#include "isolation/SharedFramePool.h"
#include "log/LogLine.h"
#include "log/Logger.h"
#include "media/MediaLoader.h"
#include "platform/Platform.h"
#include "vindrel/vindrel.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <new>
#include <vector>

namespace {

// The decoder's outcome for a picture without a code; also the result of a normal
// scan in which no decode ran to its end.
const wchar_t* const kNoCodeData = L"Data: Error!!!";
const char* const kNoCodeFormat = "Format: Error!!!";

using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;

// Wall-clock time in units of 100 ns.
std::int64_t Now100ns() {
    return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// What the host gets instead of "Error!!!" / "Format: Error!!!" while the camera is
// gone; the same beginning keeps hosts that only look for an error working.
constexpr const char* kNoCameraReport = "Error!!! No camera";
constexpr const char* kNoCameraFormat = "Format: Error!!! No camera";

int FormatBitsOf(ZXing::BarcodeFormats formats) {
    int bits = 0;
    for (int bit = 0; bit < 31; ++bit) {
        if (formats.testFlag(static_cast<ZXing::BarcodeFormat>(1 << bit))) {
            bits |= 1 << bit;
        }
    }
    return bits;
}

ZXing::BarcodeFormats FormatsOf(int bits) {
    ZXing::BarcodeFormats formats;
    for (int bit = 0; bit < 31; ++bit) {
        if ((bits & (1 << bit)) != 0) {
            formats |= static_cast<ZXing::BarcodeFormat>(1 << bit);
        }
    }
    return formats;
}

} // namespace

MediaGateway::~MediaGateway() {
    Stop();
}

// ---------------------------------------------------------------- settings

void MediaGateway::SetContinousModeCallback(ContinousModeCallback callback, void* user) {
    VINDREL_LOG("MediaGateway::SetContinousModeCallback");
    if (!callback || user == nullptr) {
        return;
    }
    ContinousModeCallback previous;
    std::lock_guard<std::mutex> guard(resultMutex);
    previous = std::move(continousCallback);
    continousCallback = std::move(callback);
    callbackUser = user;
}

void MediaGateway::SetCodeReportCallback(CodeReportCallback callback) {
    CodeReportCallback previous;
    std::lock_guard<std::mutex> guard(resultMutex);
    previous = std::move(codeReportCallback);
    codeReportCallback = std::move(callback);
}

bool MediaGateway::SetFormats(const char* names) {
    ZXing::BarcodeFormats formats;
    if (!vindrel::ParseFormatNames(names, formats)) {
        return false;
    }
    formatBits.store(FormatBitsOf(formats));
    return true;
}

void MediaGateway::SetCaptureSize(int width, int height, int fps) {
    captureWidth.store(std::max(width, 0));
    captureHeight.store(std::max(height, 0));
    captureFps.store(std::max(fps, 0));
}

void MediaGateway::SetFrameCallback(FrameCallback callback) {
    FrameCallback previous;
    std::lock_guard<std::mutex> guard(resultMutex);
    previous = std::move(frameCallback);
    frameCallback = std::move(callback);
}

void MediaGateway::SetPreviewMirror(bool on) {
    VINDREL_LOG("MediaGateway::SetPreviewMirror") << on;
    previewMirror.store(on);
}

void MediaGateway::UpdateEAN(bool on) {
    VINDREL_LOG("MediaGateway::UpdateEAN") << "EAN Support" << on;
    eanSupport.store(on);
}

void MediaGateway::SetTimeout(int seconds) {
    VINDREL_LOG("MediaGateway::SetTimeout") << "Set Timeout" << seconds;
    timeout.store(seconds);
}

void MediaGateway::SetScanInterval(int seconds) {
    VINDREL_LOG("MediaGateway::SetScanInterval") << "Set Scen Interval: " << seconds;
    scanInterval.store(seconds);
}

void MediaGateway::SetLogsOption(int option) {
    VINDREL_LOG("MediaGateway::SetLogsOption") << option;
    switch (option) {
    case 1:
        VINDREL_LOG("MediaGateway::SetLogsOption") << "Start Logs";
        vindrel::Logger::Instance().SetEnabled(true);
        break;
    case 0:
        VINDREL_LOG("MediaGateway::SetLogsOption") << "Stop Logs";
        vindrel::Logger::Instance().Close();
        vindrel::Logger::Instance().SetEnabled(false);
        break;
    default:
        VINDREL_LOG("MediaGateway::SetLogsOption") << "Do nothing, Exit!!";
        break;
    }
    VINDREL_LOG("MediaGateway::SetLogsOption") << "Exit!!";
}

void MediaGateway::GetSDKVersion(std::string& version) {
    VINDREL_LOG("MediaGateway::GetSDKVersion") << "Enter!!!";
    std::string text = std::string("Vindrel") + "_" + "1.1.6";
    version = std::move(text);
    VINDREL_LOG("MediaGateway::GetSDKVersion") << "Exit!!";
}

// ---------------------------------------------------------------- lifecycle

void MediaGateway::Init(const GatewaySettings& settings, int cameraIndex) {
    std::string trouble;
    if (TryInit(settings, cameraIndex, &trouble) == InitOutcome::NoMedia) {
        // To a host that only catches, a camera it cannot use; the reason is said once here.
        std::fprintf(stderr, "Vindrel: %s\n", trouble.c_str());
        throw ExceptionMediaGateway::CameraOpenFailed;
    }
}

InitOutcome MediaGateway::TryInit(const GatewaySettings& settings, int cameraIndex, std::string* trouble) {
    std::lock_guard<std::mutex> stopGuard(stopMutex);
    if (scanState.load() != Finished) {
        // Replacing the camera or decoder under a running loop would pull them away from it.
        VINDREL_LOG("MediaGateway::Init") << "Scan running, Init refused";
        return InitOutcome::ScanRunning;
    }
    std::string reason;
    const vindrel_media_calls* media = vindrel::LoadMedia(reason);
    if (media == nullptr) {
        VINDREL_LOG("MediaGateway::Init") << reason;
        if (trouble != nullptr) {
            *trouble = reason;
        }
        return InitOutcome::NoMedia;
    }
    // Both parts are made before either is swapped in, so that running out of memory
    // leaves the gateway with the camera and decoder it had.
    const CaptureRequest request{captureWidth.load(), captureHeight.load(), captureFps.load()};
    std::shared_ptr<CameraController> newCamera(new (std::nothrow) CameraController(cameraIndex, request, *media));
    if (!newCamera || !newCamera->capture) {
        VINDREL_LOG("MediaGateway::Init") << "Out of memory, Init refused";
        return InitOutcome::OutOfMemory;
    }
    // Camera pictures then reach the decode worker without a copy.
    newCamera->frameAllocator = vindrel::SharedFrameAllocator();
    std::shared_ptr<DecodeBarcode> newDecoder(new (std::nothrow) DecodeBarcode());
    if (!newDecoder) {
        VINDREL_LOG("MediaGateway::Init") << "Out of memory, Init refused";
        return InitOutcome::OutOfMemory;
    }
    // Pictures from outside are read in a helper process, so that one that takes the
    // reader down takes only the helper with it; meanwhile the scan captures the next.
    newDecoder->reader = &vindrel::ReadInDecodeWorker;
    newDecoder->overlapped = &vindrel::OverlappedDecodeWorker();
    {
        std::lock_guard<std::mutex> guard(partsMutex);
        camera.swap(newCamera);
        decoder.swap(newDecoder);
    }
    // The previous controller goes only after the new one has opened.
    newCamera.reset();
    newDecoder.reset();
    ++initsDone;
    SetTimeout(settings.timeout);
    {
        std::lock_guard<std::mutex> guard(resultMutex);
        resultData.clear();
        resultFormat.clear();
        resultDetails = {};
    }
    scanInterval.store(5);
    eanSupport.store(false);
    showPreview = settings.showPreview;
    previewMirror.store(true);
    previewLocation = settings.previewLocation;
    previewSize = settings.previewSize;
    vindrel::Logger::Instance().SetEnabled(false);
    return InitOutcome::Initialised;
}

void MediaGateway::UpdateBrighness(int brightness) {
    VINDREL_LOG("MediaGateway::UpdateBrighness") << brightness;
    if (const auto parts = CurrentParts(); parts.camera) {
        parts.camera->SetBrightness(brightness);
    }
}

void MediaGateway::Stop() {
    VINDREL_LOG("MediaGateway::Stop") << "Enter!!!";
    std::unique_lock<std::mutex> guard(stopMutex);
    if (scanState.load() != Finished && std::this_thread::get_id() == scanThread) {
        // Called from inside the scan (its callback): waiting here would wait for
        // ourselves. Ask, and let the scan release everything as it winds down.
        AskToEnd();
        releaseWhenFinished = true;
        return;
    }
    if (scanState.load() != Finished) {
        const std::uint64_t scan = scansStarted;
        const std::uint64_t init = initsDone;
        AskToEnd();
        finishedCondition.wait(guard, [&] { return scanState.load() == Finished || scansStarted != scan; });
        if (scansStarted != scan || initsDone != init) {
            // Another thread started a scan or ran Init between the end of ours and this
            // wake-up: what runs or is open now is theirs, not this Stop's to end.
            VINDREL_LOG("MediaGateway::Stop") << "Scan ended, later start or Init kept";
            VINDREL_LOG("MediaGateway::Stop") << "Exit!!";
            return;
        }
    }
    ReleaseParts();
}

void MediaGateway::Destroy(MediaGateway* gateway) {
    if (gateway == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(gateway->stopMutex);
        if (gateway->scanState.load() != Finished && std::this_thread::get_id() == gateway->scanThread) {
            // From inside the scan: the loop is still on this thread's stack, so the
            // scan deletes the gateway when it has wound down.
            VINDREL_LOG("MediaGateway::Destroy") << "Inside the scan, destroyed when it ends";
            gateway->AskToEnd();
            gateway->releaseWhenFinished = true;
            gateway->destroyWhenFinished = true;
            return;
        }
    }
    delete gateway;
}

void MediaGateway::AskToEnd() {
    scanState.store(StopRequested);
    readPause.Wake();
    // The turn's reading may still end and count, but is given up soon, whatever the
    // reader does.
    if (const std::shared_ptr<DecodeBarcode> reading = CurrentParts().decoder) {
        reading->Finish();
    }
}

void MediaGateway::ReleaseParts() {
    VINDREL_LOG("MediaGateway::Stop") << "After Preview Stop!!!";
    VINDREL_LOG("MediaGateway::Stop") << "After Continous Worker Stop!!";
    Parts released;
    {
        std::lock_guard<std::mutex> guard(partsMutex);
        released.decoder = std::move(decoder);
        released.camera = std::move(camera);
    }
    released.decoder.reset();
    released.camera.reset();
    ContinousModeCallback callback;
    {
        std::lock_guard<std::mutex> guard(resultMutex);
        callbackUser = nullptr;
        callback = std::move(continousCallback);
        continousCallback = nullptr;
    }
    callback = nullptr;
    VINDREL_LOG("MediaGateway::Stop") << "Exit!!";
}

MediaGateway::Parts MediaGateway::CurrentParts() {
    std::lock_guard<std::mutex> guard(partsMutex);
    return {camera, decoder};
}

// ---------------------------------------------------------------- scans

ScanOutcome MediaGateway::EnterRunning(const char* operation, Parts& parts) {
    std::lock_guard<std::mutex> guard(stopMutex);
    parts = CurrentParts();
    if (!parts.camera || !parts.decoder) {
        VINDREL_LOG(operation) << "No camera or decoder, scan not started";
        return ScanOutcome::NoCamera;
    }
    if (scanState.load() != Finished) {
        VINDREL_LOG(operation) << "Scan already running, scan not started";
        return ScanOutcome::ScanRunning;
    }
    // An interrupt or a timeout belongs to the scan it was meant for: a Stop sets it
    // under this lock while that scan runs, so it cannot reach this one.
    parts.decoder->Resume();
    scanState.store(Running);
    scanThread = std::this_thread::get_id();
    releaseWhenFinished = false;
    destroyWhenFinished = false;
    ++scansStarted;
    return ScanOutcome::Ran;
}

bool MediaGateway::FinishScan(Parts& parts) {
    std::lock_guard<std::mutex> guard(stopMutex);
    // The scan's own references go first, so whoever releases next is the last owner.
    parts = Parts();
    scanState.store(Finished);
    scanThread = std::thread::id();
    if (releaseWhenFinished) {
        releaseWhenFinished = false;
        ReleaseParts();
    }
    finishedCondition.notify_all();
    return destroyWhenFinished;
}

void MediaGateway::WakeAndJoinWatcher() {
    { std::lock_guard<std::mutex> guard(timeoutMutex); }
    timeoutCondition.notify_all();
    if (timeoutWatcher && timeoutWatcher->joinable()) {
        timeoutWatcher->join();
    }
    timeoutWatcher.reset();
}

void MediaGateway::OpenPreview(CameraController& cam, bool& windowOpen) {
    if (showPreview) {
        windowOpen = true;
        cam.SetPreviewSettings(previewLocation, previewSize);
    }
    cam.SetPreviewMirrorOnOff(previewMirror.load());
}

void MediaGateway::ShowFrame(CameraController& cam, const cv::Mat& picture) {
    FrameCallback onFrame;
    {
        std::lock_guard<std::mutex> guard(resultMutex);
        onFrame = frameCallback;
    }
    if (showPreview && onFrame) {
        onFrame(cam.SetPreviewShown(picture));
    } else if (showPreview) {
        cam.SetPreview(picture);
    } else if (onFrame) {
        // A picture the overlay does not fit is shown to no one.
        if (const cv::Mat shown = cam.PreviewPicture(picture); !shown.empty()) {
            onFrame(shown);
        }
    }
}

void MediaGateway::PauseAfterFailedRead(CameraController& cam, std::chrono::steady_clock::duration longest) {
    const auto pause = std::min(cam.FailurePause(), longest);
    if (pause > std::chrono::steady_clock::duration::zero()) {
        readPause.Wait(pause, [this] { return scanState.load() != Running; });
    }
}

void MediaGateway::ClosePreview(CameraController& cam, bool& windowOpen) {
    if (showPreview) {
        windowOpen = false;
        cam.StopPreview();
    }
}

void MediaGateway::CloseAfterFailure(CameraController& cam, bool windowOpen) {
    if (windowOpen) {
        try {
            cam.StopPreview();
        } catch (...) {
            // The scan's own failure is what reaches the host.
        }
    }
}

void MediaGateway::StartNormal() {
    TryStartNormal();
}

ScanOutcome MediaGateway::TryStartNormal(std::string* trouble) {
    VINDREL_LOG("MediaGateway::StartNormal") << "Start Nomral";
    Parts parts;
    if (const ScanOutcome refused = EnterRunning("MediaGateway::StartNormal", parts); refused != ScanOutcome::Ran) {
        return refused;
    }
    ScanOutcome outcome = ScanOutcome::Ran;
    CameraController& cam = *parts.camera;
    DecodeBarcode& dec = *parts.decoder;
    dec.isDecoded.store(false);
    try {
        timeoutWatcher = std::make_unique<std::thread>(&MediaGateway::ProcessTimout, this);
    } catch (...) {
        if (FinishScan(parts)) {
            delete this;
        }
        throw;
    }
    bool windowOpen = false;
    try {
        dec.SetEANSupport(eanSupport.load());
        dec.formats = FormatsOf(formatBits.load());
        OpenPreview(cam, windowOpen);
        vindrel::ScanLoop loop(cam, dec, [this, &cam](const cv::Mat& picture) { ShowFrame(cam, picture); });
        // Without one finished decode the decoder still holds an earlier scan's code.
        bool decodeFinished = false;
        for (;;) {
            try {
                decodeFinished = loop.Next(scanState.load() == Running).read || decodeFinished;
                // A frame after the first code is dropped, not read.
                if (!dec.isDecoded.load()) {
                    loop.Read(scanState.load() == Running, true);
                }
            } catch (...) {
                VINDREL_LOG("MediaGateway::StartNormal") << "Exception!!!";
            }
            if (scanState.load() != Running || dec.isDecoded.load()) {
                break;
            }
            PauseAfterFailedRead(cam, std::chrono::steady_clock::duration::max());
        }
        // The frame still being read is the current one: it may yet be the result.
        if (!dec.isDecoded.load()) {
            try {
                decodeFinished = loop.Last() || decodeFinished;
            } catch (...) {
                VINDREL_LOG("MediaGateway::StartNormal") << "Exception!!!";
            }
        }
        ClosePreview(cam, windowOpen);
        {
            std::lock_guard<std::mutex> guard(resultMutex);
            resultData = decodeFinished ? dec.barcodeData : kNoCodeData;
            resultFormat = decodeFinished ? dec.barcodeFormat : kNoCodeFormat;
            resultDetails = decodeFinished && dec.isDecoded.load() ? CodeDetails{dec.barcodeCorners, dec.barcodeBytes}
                                                                   : CodeDetails{};
            if (!dec.isDecoded.load() && cam.IsGone()) {
                resultData = kNoCodeData;
                resultFormat = kNoCameraFormat;
                outcome = ScanOutcome::CameraGone;
            }
        }
        if (outcome == ScanOutcome::Ran && !dec.isDecoded.load() && !dec.ScanTrouble().empty()) {
            outcome = ScanOutcome::HelperFailed;
            if (trouble != nullptr) {
                *trouble = dec.ScanTrouble();
            }
        }
        VINDREL_LOG("MediaGateway::StartNormal") << "After Prossing Nomal Scan";
        WakeAndJoinWatcher();
    } catch (...) {
        // Leave no watcher, no window and no Running state behind.
        int running = Running;
        scanState.compare_exchange_strong(running, StopRequested);
        try {
            WakeAndJoinWatcher();
        } catch (...) {
            timeoutWatcher.reset();
        }
        CloseAfterFailure(cam, windowOpen);
        if (FinishScan(parts)) {
            delete this;
        }
        throw;
    }
    const bool destroy = FinishScan(parts);
    VINDREL_LOG("MediaGateway::StartNormal") << "Exit";
    if (destroy) {
        delete this; // asked for from inside the scan; nothing here touches it afterwards
    }
    return outcome;
}

void MediaGateway::ProcessTimout() {
    VINDREL_LOG("MediaGateway::ProcessTimout") << "Enter";
    const std::shared_ptr<DecodeBarcode> watched = CurrentParts().decoder;
    std::unique_lock<std::mutex> guard(timeoutMutex);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    // 64-bit milliseconds: a limit beyond 2,147,483 s must not wrap into "now".
    const std::int64_t limitMs = std::int64_t{timeout.load()} * 1000;
    Clock::time_point deadline = now;
    if (limitMs > 0) {
        const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
        deadline = limitMs >= room.count() ? Clock::time_point::max() : now + std::chrono::milliseconds(limitMs);
    }
    timeoutCondition.wait_until(guard, deadline, [&] {
        const int state = scanState.load();
        return (watched && watched->isDecoded.load()) || state == StopRequested || state == Finished;
    });
    VINDREL_LOG("MediaGateway::ProcessTimout") << "After Wait!!";
    int running = Running;
    const bool timedOut = scanState.compare_exchange_strong(running, StopRequested);
    readPause.Wake();
    if (timedOut && watched) {
        // A reading still going on is held to a short while, so that a stuck reader
        // cannot keep the scan long past its time; its start is not held so.
        watched->Hurry();
    }
    VINDREL_LOG("MediaGateway::ProcessTimout") << "Exit!!";
}

std::wstring MediaGateway::GetBarCodeData() {
    VINDREL_LOG("MediaGateway::GetBarCodeData");
    std::lock_guard<std::mutex> guard(resultMutex);
    return resultData;
}

std::string MediaGateway::GetBarCodeFormat() {
    VINDREL_LOG("MediaGateway::GetBarCodeFormat");
    std::lock_guard<std::mutex> guard(resultMutex);
    return resultFormat;
}

CodeDetails MediaGateway::GetBarCodeDetails() {
    std::lock_guard<std::mutex> guard(resultMutex);
    return resultDetails;
}

void MediaGateway::Report(std::wstring text, std::string format, const CodeDetails& details) {
    ContinousModeCallback callback;
    CodeReportCallback codeCallback;
    void* user = nullptr;
    {
        std::lock_guard<std::mutex> guard(resultMutex);
        resultData = text;
        resultFormat = format;
        resultDetails = details;
        callback = continousCallback;
        user = callbackUser;
        codeCallback = codeReportCallback;
    }
    if (codeCallback) {
        codeCallback(text, format, details);
    }
    if (callback) {
        callback(std::move(text), std::move(format), user);
    }
}

void MediaGateway::ReportTurn(CameraController& cam, DecodeBarcode& dec, bool read, std::int64_t& lastReport) {
    if (read && dec.cutShort) {
        return; // its reading was given up for Stop: nothing to report
    }
    const std::int64_t interval = std::int64_t{scanInterval.load()} * 10000000;
    if (read && dec.isDecoded.load()) {
        bool repeat = false;
        {
            std::lock_guard<std::mutex> guard(resultMutex);
            repeat = dec.barcodeData == resultData && dec.barcodeFormat == resultFormat;
        }
        if (!repeat || Now100ns() - lastReport >= interval) {
            lastReport = Now100ns();
            Report(dec.barcodeData, dec.barcodeFormat, {dec.barcodeCorners, dec.barcodeBytes});
        }
    } else if (Now100ns() - lastReport >= interval) {
        lastReport = Now100ns();
        Report(std::wstring(), cam.IsGone() ? kNoCameraReport : "Error!!!");
    }
}

void MediaGateway::StartContinous() {
    TryStartContinous();
}

ScanOutcome MediaGateway::TryStartContinous(std::string* trouble) {
    VINDREL_LOG("MediaGateway::StartContinous") << "Enter";
    Parts parts;
    if (const ScanOutcome refused = EnterRunning("MediaGateway::StartContinous", parts); refused != ScanOutcome::Ran) {
        return refused;
    }
    ScanOutcome outcome = ScanOutcome::Ran;
    CameraController& cam = *parts.camera;
    DecodeBarcode& dec = *parts.decoder;
    bool windowOpen = false;
    try {
        dec.SetEANSupport(eanSupport.load());
        dec.formats = FormatsOf(formatBits.load());
        std::int64_t lastReport = Now100ns();
        OpenPreview(cam, windowOpen);
        vindrel::ScanLoop loop(cam, dec, [this, &cam](const cv::Mat& picture) { ShowFrame(cam, picture); });
        do {
            bool failed = false;
            try {
                const vindrel::ScanLoop::Turn turn = loop.Next(scanState.load() == Running);
                // A turn that read nothing because its frame is the first one being read
                // is no turn without a code.
                if (turn.read || !turn.captured) {
                    ReportTurn(cam, dec, turn.read, lastReport);
                }
            } catch (...) {
                failed = true;
            }
            // After the report, so that a stop from inside the callback reads no more.
            try {
                loop.Read(scanState.load() == Running, !releaseWhenFinished);
            } catch (...) {
                failed = true;
            }
            if (failed) {
                VINDREL_LOG("MediaGateway::StartContinous") << "Exception!!";
            }
            // A no-code report falling due ends the pause, so it is not made late.
            const std::int64_t dueIn = lastReport + std::int64_t{scanInterval.load()} * 10000000 - Now100ns();
            PauseAfterFailedRead(
                cam, dueIn > 0 ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(Ticks(dueIn))
                               : std::chrono::steady_clock::duration::max());
        } while (scanState.load() == Running);
        // The turn ends with the frame still being read.
        try {
            if (loop.Last()) {
                ReportTurn(cam, dec, true, lastReport);
            }
        } catch (...) {
            VINDREL_LOG("MediaGateway::StartContinous") << "Exception!!";
        }
        ClosePreview(cam, windowOpen);
        // Frames were shown, but none was read, for want of a helper that answers.
        if (!dec.frameRead && !dec.ScanTrouble().empty()) {
            outcome = ScanOutcome::HelperFailed;
            if (trouble != nullptr) {
                *trouble = dec.ScanTrouble();
            }
        }
        VINDREL_LOG("MediaGateway::StartContinous") << "After Processing!!!";
    } catch (...) {
        CloseAfterFailure(cam, windowOpen);
        if (FinishScan(parts)) {
            delete this;
        }
        throw;
    }
    const bool destroy = FinishScan(parts);
    VINDREL_LOG("MediaGateway::StartContinous") << "Exit";
    if (destroy) {
        delete this; // asked for from inside the scan; nothing here touches it afterwards
    }
    return outcome;
}

// ---------------------------------------------------------------- snapshot

namespace {

// The picture in the format its file name's extension names, written to exactly that
// file (the image library's own writing may take the name in another encoding); a file
// left half written is removed. Throws cv::Exception and std::bad_alloc.
bool WritePicture(const vindrel_media_calls& media, const std::filesystem::path& path, const cv::Mat& image) {
    const std::string extension = path.extension().u8string();
    std::vector<unsigned char> encoded;
    vindrel_media_failure failure{};
    if (vindrel::MediaChecked(media.encode_picture(extension.c_str(), &image, &encoded, &failure), failure) != 1) {
        return false;
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        return false;
    }
    file.write(reinterpret_cast<const char*>(encoded.data()), static_cast<std::streamsize>(encoded.size()));
    file.close();
    if (!file) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return false;
    }
    return true;
}

} // namespace

void MediaGateway::GetCurrentPreview(const std::string& path) {
    std::string detail;
    TryGetCurrentPreview(vindrel::platform::HostPath(path.c_str()), detail);
}

SnapshotOutcome MediaGateway::TryGetCurrentPreview(const std::filesystem::path& path, std::string& detail) {
    VINDREL_LOG("MediaGateway::GetCurrentPreview") << "Enter";
    const std::shared_ptr<CameraController> cam = CurrentParts().camera;
    if (!cam) {
        return SnapshotOutcome::NoCamera;
    }
    cv::Mat picture;
    cam->RequestCapture(picture);
    VINDREL_LOG("MediaGateway::GetCurrentPreview") << "Read Capture Success";
    bool written = false;
    if (!path.empty()) {
        try {
            // Composed from pixels of its own, never from a buffer a scan may hold.
            const cv::Mat image = cam->AddGuideWindowOwnPixels(picture.clone());
            // Loaded already: the camera came through the same calls.
            std::string reason;
            const vindrel_media_calls* media = vindrel::LoadMedia(reason);
            written = media != nullptr && WritePicture(*media, path, image);
        } catch (const cv::Exception& e) {
            VINDREL_LOG("MediaGateway::GetCurrentPreview") << "Exception!!!";
            try {
                detail = e.err;
            } catch (...) {
                // The outcome alone still tells the host.
            }
            return picture.empty() ? SnapshotOutcome::NoCamera : SnapshotOutcome::NotWritten;
        } catch (...) {
            VINDREL_LOG("MediaGateway::GetCurrentPreview") << "Exception!!!";
            return picture.empty() ? SnapshotOutcome::NoCamera : SnapshotOutcome::NotWritten;
        }
    }
    VINDREL_LOG("MediaGateway::GetCurrentPreview") << "Exit!!";
    if (picture.empty()) {
        return SnapshotOutcome::NoCamera;
    }
    return written ? SnapshotOutcome::Written : SnapshotOutcome::NotWritten;
}
