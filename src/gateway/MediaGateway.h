// The object behind every gateway handle: one camera, one decoder, the settings,
// the last result, the continuous-mode callback and the scan machinery.
#pragma once

#include "ScanPause.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

struct CameraController;
struct DecodeBarcode;
namespace cv {
class Mat;
}

enum ScanState : int {
    Running = 0,
    StopRequested = 2,
    Finished = 3,
};

using ContinousModeCallback = std::function<void(std::wstring, std::string, void*)>;
// Where a reported code lies and what it holds byte for byte; zeros and no bytes for a
// no-code report.
struct CodeDetails {
    std::array<int, 8> corners{};
    std::string bytes;
};
// A continuous scan's report for one gateway with the code's details; the host's user
// value travels inside.
using CodeReportCallback = std::function<void(const std::wstring&, const std::string&, const CodeDetails&)>;
// Every frame of a scan as the preview shows it, on the scanning thread.
using FrameCallback = std::function<void(const cv::Mat&)>;

struct GatewaySettings {
    int timeout = 0;
    bool showPreview = false;
    std::pair<int, int> previewLocation{0, 0};
    std::pair<int, int> previewSize{0, 0};
};

// Why an initialisation did or did not take place.
enum class InitOutcome {
    Initialised,
    ScanRunning, // refused: a scan runs on this gateway
    OutOfMemory, // the camera controller or the decoder could not be made
    NoMedia,     // the camera and window calls could not be loaded
};

// Why a scan did or did not run.
enum class ScanOutcome {
    Ran,         // to a code, its timeout or Stop
    NoCamera,    // no camera or decoder: never initialised, or released by Stop
    CameraGone,  // a normal scan ended without a code while the camera was gone
    ScanRunning, // refused: a scan already runs on this gateway
    // A normal scan ended without a code, or a continuous one without reading a frame:
    // its decode helper failed.
    HelperFailed,
};

// Whether a snapshot reached its file.
enum class SnapshotOutcome {
    Written,
    NoCamera,   // no camera, or it gave no picture
    NotWritten, // no path, or the picture could not be composed or written
};

struct MediaGateway {
    MediaGateway() = default;
    virtual ~MediaGateway();
    MediaGateway(const MediaGateway&) = delete;
    MediaGateway& operator=(const MediaGateway&) = delete;

    // Opens the camera and applies the start-up settings; lets
    // ExceptionMediaGateway::ErrorMediaGateway pass, and throws it as well when the camera
    // and window calls cannot be loaded. Refused while a scan runs.
    void Init(const GatewaySettings& settings, int cameraIndex);
    // Init telling whether it took place; when it did not, the gateway is unchanged.
    // `trouble`, when given, gets why the camera and window calls could not be loaded.
    InitOutcome TryInit(const GatewaySettings& settings, int cameraIndex, std::string* trouble = nullptr);
    void UpdateBrighness(int brightness);

    void SetContinousModeCallback(ContinousModeCallback callback, void* user);
    // This gateway's own report callback, beside the continuous-mode callback; empty:
    // none. Kept until replaced (Stop does not release it).
    void SetCodeReportCallback(CodeReportCallback callback);
    // Called with every frame of every scan, composed as the preview shows it, whether
    // or not the window is on; empty: none. Kept until replaced.
    void SetFrameCallback(FrameCallback callback);
    void SetPreviewMirror(bool on);
    // Formats the scans look for from the next start (comma-separated names as scans
    // report them; null or empty: all); false, nothing changed, for an unknown name.
    bool SetFormats(const char* names);
    // Picture size and rate asked of the camera from the next Init on; 0: the driver's.
    void SetCaptureSize(int width, int height, int fps);
    void UpdateEAN(bool on);
    void SetTimeout(int seconds);
    void SetScanInterval(int seconds);
    // Ends a running scan and waits for it, then releases camera, decoder and
    // callback. On the scanning thread itself it only asks; the release follows
    // when the scan has wound down.
    void Stop();
    // Deletes the gateway. Called on its own scanning thread (from its callback) it
    // only asks the scan to end; the scan deletes the gateway once it has wound down.
    static void Destroy(MediaGateway* gateway);

    void StartNormal();
    void StartContinous();
    // The scans telling why they did not run, or how they ended (`trouble`, when given,
    // gets why the helper failed); they throw what StartNormal and StartContinous throw.
    ScanOutcome TryStartNormal(std::string* trouble = nullptr);
    ScanOutcome TryStartContinous(std::string* trouble = nullptr);
    std::wstring GetBarCodeData();
    std::string GetBarCodeFormat();
    // Where the last result's code lies and its payload; zeros and none without a code.
    CodeDetails GetBarCodeDetails();
    void ProcessTimout();

    // `path` as the host passed it (see platform::HostPath).
    void GetCurrentPreview(const std::string& path);
    // GetCurrentPreview telling whether the file was written, exactly the one named;
    // `detail` gets the image library's reason when it gave one.
    SnapshotOutcome TryGetCurrentPreview(const std::filesystem::path& path, std::string& detail);
    void SetLogsOption(int option);
    void GetSDKVersion(std::string& version);

    std::atomic<int> timeout{0};
    std::atomic<int> scanState{Finished};
    std::shared_ptr<CameraController> camera;
    std::shared_ptr<DecodeBarcode> decoder;
    std::unique_ptr<std::thread> timeoutWatcher;
    std::condition_variable timeoutCondition;
    std::mutex timeoutMutex;
    std::condition_variable finishedCondition;
    std::mutex stopMutex;
    std::atomic<bool> previewMirror{true};
    std::wstring resultData;
    std::string resultFormat;
    CodeDetails resultDetails;
    std::atomic<int> scanInterval{5};
    std::atomic<bool> eanSupport{false};
    std::atomic<int> formatBits{0}; // formats of the next scans; 0: all
    std::atomic<int> captureWidth{0};
    std::atomic<int> captureHeight{0};
    std::atomic<int> captureFps{0};
    bool showPreview = false;
    std::pair<int, int> previewLocation{0, 0};
    std::pair<int, int> previewSize{0, 0};
    void* callbackUser = nullptr;
    ContinousModeCallback continousCallback;
    CodeReportCallback codeReportCallback; // guarded by resultMutex
    FrameCallback frameCallback;           // guarded by resultMutex

private:
    struct Parts {
        std::shared_ptr<CameraController> camera;
        std::shared_ptr<DecodeBarcode> decoder;
    };

    // Enters Running under stopMutex when camera and decoder exist and no scan runs
    // (ScanOutcome::Ran); otherwise says why not.
    ScanOutcome EnterRunning(const char* operation, Parts& parts);
    // Stores Finished under stopMutex, wakes Stop, and releases what a Stop from
    // inside the scan asked for. True when the scan is to delete the gateway.
    bool FinishScan(Parts& parts);
    // Under stopMutex: stores StopRequested and lets the turn's reading end soon.
    void AskToEnd();
    void WakeAndJoinWatcher();
    void ReleaseParts();
    Parts CurrentParts();
    // Preview around a scan: opened (when on) and mirrored at the start, closed at the
    // end, and closed without letting a second failure hide the first.
    void OpenPreview(CameraController& cam, bool& windowOpen);
    void ClosePreview(CameraController& cam, bool& windowOpen);
    static void CloseAfterFailure(CameraController& cam, bool windowOpen);
    // Shows a captured picture in the preview when it is on, and to the frame callback.
    void ShowFrame(CameraController& cam, const cv::Mat& picture);
    // A continuous scan's report for a turn: of the frame just read (`read`), or of a turn
    // whose camera gave nothing; none when the interval says so or the reading was cut.
    void ReportTurn(CameraController& cam, DecodeBarcode& dec, bool read, std::int64_t& lastReport);
    // While the camera fails, waits its pace (at most `longest`) before the next
    // request, unless the scan is asked to end.
    void PauseAfterFailedRead(CameraController& cam, std::chrono::steady_clock::duration longest);
    // Reports a code or a no-code turn to the callback, outside every lock.
    void Report(std::wstring text, std::string format, const CodeDetails& details = {});

    std::mutex partsMutex;  // guards the `camera` and `decoder` owners
    std::mutex resultMutex; // guards the result fields and the callback
    std::thread::id scanThread;
    bool releaseWhenFinished = false; // during a scan, set only on its own thread (a stop from inside)
    bool destroyWhenFinished = false;
    // Counted under stopMutex, so that a waiting Stop can tell that a later start or
    // Init came in before it woke.
    std::uint64_t scansStarted = 0;
    std::uint64_t initsDone = 0;
    vindrel::ScanPause readPause; // woken whenever scanState leaves Running
};
