// The barcode reader runs in a worker process: a picture that aborts the reader ends the
// worker, not the host, and the frames after it decode as before.
#include "PooledPicture.h"
#include "WorkerTestSupport.h"

#include "LogFolder.h"
#include "StderrCapture.h"
#include "TestPictures.h"

#include "decoder/BarcodeReader.h"
#include "decoder/Decoder.h"
#include "decoder/LocalReader.h"
#include "isolation/DecodeWorker.h"
#include "isolation/WorkerProtocol.h"
#include "log/Logger.h"
#include "platform/Platform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ZXing::BarcodeFormat;

// Compared with whole log entries by ==, so it has to match the logged text to the letter. One
// test requires that it is absent, another that it appears exactly once.
const char* const kUnavailableLine = "Decode worker unavailable, decoding in-process";

cv::Mat Qr(const std::wstring& text) {
    return vtest::CodeFrame(BarcodeFormat::QRCode, text);
}

void StartLogging() {
    vindrel::Logger::Instance().SetEnabled(true);
}

// Names rather than bytes in test names and messages.
template <typename Case> std::string NameOf(const ::testing::TestParamInfo<Case>& tested) {
    // googletest takes letters, digits and underscores in a test name and wants each name unique
    // within its suite, so the name fields of the case tables have to keep to that.
    return tested.param.name;
}

// -- A picture that aborts the reader -------------------------------------------------

class AbortPictureTest : public ::testing::TestWithParam<wtest::AbortPicture> {};

// Three frames go through one decoder: a readable one to get a worker running, the photo that
// makes it abort, and another readable one. Process ids taken between the frames show which
// worker, if any, served them.
TEST_P(AbortPictureTest, EndsTheWorkerOnlyAndTheNextFrameDecodesInANewOne) {
    SKIP_WITHOUT_ABORT_FIXTURES();
    const cv::Mat photo = wtest::LoadAbortPicture(GetParam().file);
    ASSERT_FALSE(photo.empty()) << GetParam().file;
    vtest::LogFolder logs;
    StartLogging();
    // The worker inherits standard error, so the reader's last words land here; one
    // started before the capture would write elsewhere.
    vtest::StderrCapture errors;
    vindrel::KillDecodeWorkerForTesting();
    DecodeBarcode decoder;
    // Sends the decoder's readings through the worker process. The tests that go through
    // DecodeBarcode do this before the first decode.
    decoder.reader = &vindrel::ReadInDecodeWorker;

    decoder.decode(Qr(L"before"));
    ASSERT_TRUE(decoder.isDecoded.load());
    const long first = vindrel::DecodeWorkerIdForTesting();
    ASSERT_GT(first, 0);

    // The abort takes place in the other process, so the host must get an ordinary return with the
    // texts for a failed reading, and no exception.
    ASSERT_NO_THROW(decoder.decode(photo));
    EXPECT_EQ(decoder.barcodeData, L"Data: Error!!!");
    EXPECT_EQ(decoder.barcodeFormat, "Format: Error!!!");
    // Zero means that no worker is running at this moment: the dead one is dropped during the
    // failed decode, and its successor is not started before the next frame needs it.
    EXPECT_EQ(vindrel::DecodeWorkerIdForTesting(), 0) << GetParam().file << " was read without the reader aborting";
    // The reader's last words, passed on as one line.
    const std::string written = errors.Finish();
    EXPECT_THAT(written, HasSubstr("Assertion `lineCount() == 1' failed"));
    EXPECT_EQ(vtest::Occurrences(written, "\n"), 1) << written;
    EXPECT_FALSE(decoder.isDecoded.load());
    EXPECT_TRUE(wtest::Reaped(first)) << "the dead worker is left as a zombie";

    decoder.decode(Qr(L"after"));
    EXPECT_TRUE(decoder.isDecoded.load());
    EXPECT_EQ(decoder.barcodeData, L"after");
    EXPECT_EQ(decoder.barcodeFormat, "QRCode");
    const long second = vindrel::DecodeWorkerIdForTesting();
    EXPECT_GT(second, 0);
    // A new id proves a real restart. Together with the log checks below it rules out that the
    // last frame was decoded by the in-process fallback, which would also give the right text.
    EXPECT_NE(second, first);
    const std::vector<std::string> texts = logs.TextsOf("DecodeBarcode::decode");
    EXPECT_EQ(std::count(texts.begin(), texts.end(), kUnavailableLine), 0);
    // Signal 6 is SIGABRT, which a failed assertion raises. Exactly one such entry means that the
    // photo was not handed to a second worker, which would have died as well.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Decode worker ended (signal 6) while reading a picture"), 1);
}

INSTANTIATE_TEST_SUITE_P(Photos, AbortPictureTest, ::testing::ValuesIn(wtest::AbortPictures()),
                         [](const ::testing::TestParamInfo<wtest::AbortPicture>& picture) {
                             // Turns a file name into a legal test name: the part before the first
                             // dot is kept, and each character that is neither a letter nor a
                             // digit becomes an underscore. A file databar-expanded-3_01.png would
                             // give databar_expanded_3_01. Two files that differ only in such
                             // characters would collide.
                             std::string name = picture.param.file;
                             name = name.substr(0, name.find('.'));
                             std::replace_if(
                                 name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });

// -- A worker ended by something else -------------------------------------------------

TEST(DecodeWorkerTest, WorkerKilledBetweenFramesIsReplacedWithoutLosingAFrame) {
    DecodeBarcode decoder;
    decoder.reader = &vindrel::ReadInDecodeWorker;
    decoder.decode(Qr(L"one"));
    ASSERT_TRUE(decoder.isDecoded.load());
    const long first = vindrel::DecodeWorkerIdForTesting();
    ASSERT_GT(first, 0);

    vindrel::KillDecodeWorkerForTesting();

    // The loss has to be noticed while this frame is being handled, and the frame itself must
    // still be read. That differs from a worker dying on a picture, where the picture's result is
    // given up.
    ASSERT_NO_THROW(decoder.decode(Qr(L"two")));
    EXPECT_TRUE(decoder.isDecoded.load());
    EXPECT_EQ(decoder.barcodeData, L"two");
    EXPECT_NE(vindrel::DecodeWorkerIdForTesting(), first);
    EXPECT_TRUE(wtest::Reaped(first));
}

// -- What the worker shares with the host, and how long it lives -----------------------

std::vector<std::string> DescriptorsOf(long processId) {
    // Each entry of /proc/<pid>/fd is a symbolic link named after the descriptor number, so an
    // element reads like "3 -> socket:[4711]". The error code overload leaves the target empty,
    // instead of throwing, when a link cannot be read.
    std::vector<std::string> targets;
    const std::filesystem::path folder = "/proc/" + std::to_string(processId) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::error_code ignored;
        targets.push_back(entry.path().filename().string() + " -> " +
                          std::filesystem::read_symlink(entry.path(), ignored).string());
    }
    // Sorted as text, which agrees with the order of numbers only while they have one digit: "10
    // -> " would come before "3 -> ". The caller first asserts that there are six entries and then
    // uses positions as descriptor numbers.
    std::sort(targets.begin(), targets.end());
    return targets;
}

// Access mode a process has its descriptor open with (O_RDONLY, O_WRONLY or O_RDWR).
int AccessModeOf(long processId, int descriptor) {
    // Reads fdinfo word by word up to "flags:", whose value is octal. For example 0100002 masked
    // with O_ACCMODE leaves 2, which is O_RDWR, and 0100000 leaves 0, which is O_RDONLY. When the
    // file cannot be opened or has no flags, the result is -1, which equals none of the access
    // modes.
    std::ifstream info("/proc/" + std::to_string(processId) + "/fdinfo/" + std::to_string(descriptor));
    std::string key;
    while (info >> key) {
        if (key == "flags:") {
            std::string octal;
            info >> octal;
            return static_cast<int>(std::stol(octal, nullptr, 8)) & O_ACCMODE;
        }
    }
    return -1;
}

TEST(DecodeWorkerTest, WorkerHoldsOnlyItsSocketAndFrameMemoriesReadOnlyAndOtherChildrenGetNone) {
    // Asking for availability comes first because it gets a worker running; the id read next would
    // otherwise have no process to refer to.
    ASSERT_TRUE(vindrel::DecodeWorkerAvailable());
    const long worker = vindrel::DecodeWorkerIdForTesting();
    const std::vector<std::string> held = DescriptorsOf(worker);
    ASSERT_EQ(held.size(), 6u) << ::testing::PrintToString(held);
    EXPECT_THAT(held[3], HasSubstr("socket:"));
    // The space at the end matters. Linux shows such a link as "/memfd:name (deleted)", so without
    // the space this text would match the vindrel-frames memory of the next descriptor as well.
    EXPECT_THAT(held[4], HasSubstr("memfd:vindrel-frame "));
    EXPECT_THAT(held[5], HasSubstr("memfd:vindrel-frames "));
    // A reader gone wrong in the worker cannot write into the host's pictures.
    EXPECT_EQ(AccessModeOf(worker, 4), O_RDONLY);
    // Descriptors 4 and 5 are the two frame memories found above. The read-only mode belongs to
    // the open descriptor, so a writable mapping shared with the host cannot be made through it.
    EXPECT_EQ(AccessModeOf(worker, 5), O_RDONLY);

    // Any other program the host starts sees none of them.
    FILE* child = popen("ls -l /proc/self/fd/", "r");
    ASSERT_NE(child, nullptr);
    std::string listing;
    char chunk[256];
    // fgets hands over at most 255 characters at a time. Appending the pieces joins longer lines
    // again, so a name split between two reads is still found.
    while (fgets(chunk, sizeof chunk, child) != nullptr) {
        listing += chunk;
    }
    pclose(child);
    EXPECT_THAT(listing, Not(HasSubstr("memfd:")));
    EXPECT_THAT(listing, Not(HasSubstr("socket:")));
}

// The soft and hard limit /proc shows for one of a process's resources.
std::string LimitOf(long processId, const std::string& resource) {
    // A line of this file is the resource name, the soft limit, the hard limit and mostly a unit.
    // The name contains spaces itself, so it is cut off by its length before the two values are
    // read as words. A resource that is not listed gives "not shown", which matches no expected
    // value.
    std::ifstream limits("/proc/" + std::to_string(processId) + "/limits");
    std::string line;
    while (std::getline(limits, line)) {
        if (line.rfind(resource, 0) == 0) {
            std::istringstream values(line.substr(resource.size()));
            std::string soft, hard;
            values >> soft >> hard;
            return soft + " " + hard;
        }
    }
    return "not shown";
}

// A file declaring a size it does not hold, or a reader run away, cannot take the machine.
TEST(DecodeWorkerTest, WorkerMemoryIsBounded) {
    ASSERT_TRUE(vindrel::DecodeWorkerAvailable());
    const long worker = vindrel::DecodeWorkerIdForTesting();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Sanitizers reserve terabytes of shadow memory: there the helper is left unbounded.
    EXPECT_EQ(LimitOf(worker, "Max address space"), "unlimited unlimited");
#else
    // 8 GiB of address space (8 x 1024^3 = 8589934592) and 3 GiB of data (3221225472). Soft and
    // hard limit are equal, so an unprivileged worker cannot raise its own limit again.
    EXPECT_EQ(LimitOf(worker, "Max address space"), "8589934592 8589934592");
    EXPECT_EQ(LimitOf(worker, "Max data size"), "3221225472 3221225472");
#endif
}

bool Dead(long processId) {
    // Signal 0 delivers nothing and only checks whether the process can be signalled. ESRCH means
    // that it is gone; another error, such as a lack of permission, means that it still exists.
    if (kill(static_cast<pid_t>(processId), 0) != 0) {
        return errno == ESRCH;
    }
    // Ended, and waiting for whoever adopted it to reap it.
    std::ifstream stat("/proc/" + std::to_string(processId) + "/stat");
    std::string pid, name, state;
    // The stat line begins with the process id, the name in parentheses and the state, as in "1234
    // (name) Z". If the process vanishes before the file is opened, state stays empty and the
    // answer is false; a caller that polls gets ESRCH on its next try.
    stat >> pid >> name >> state;
    return state == "Z";
}

// Four processes take part besides the parent's worker: this test, a forked copy acting as host,
// that host's own worker, and a keeper forked from the host. The host reports the ids of its
// worker and keeper through a pipe and is then killed, and the test watches whether the worker
// follows.
TEST(DecodeWorkerTest, WorkerDiesWithItsHostAndAForkedHostStartsItsOwn) {
    // The parent's worker must be running before the fork, or the copy would inherit none that it
    // could wrongly go on using.
    ASSERT_TRUE(vindrel::DecodeWorkerAvailable());
    const long parentsWorker = vindrel::DecodeWorkerIdForTesting();
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t host = fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        // A forked copy of this process as the host: it must not talk to the parent's worker.
        long reply[2] = {vindrel::DecodeWorkerAvailable() ? vindrel::DecodeWorkerIdForTesting() : 0, 0};
        // A child of the host holds the host's end of the socket on, so the worker sees
        // no end of its input when the host goes: only the kernel can tell it.
        reply[1] = fork();
        if (reply[1] == 0) {
            // The keeper does nothing but stay alive with its inherited descriptors. _exit leaves
            // without running the exit handlers and static destructors copied from the test
            // program.
            pause();
            _exit(0);
        }
        (void)!write(report[1], reply, sizeof reply);
        // The host stays alive until the test kills it, so its worker cannot end earlier for lack
        // of a parent.
        pause();
        _exit(0);
    }
    // The parent gives up its own write end; while it held one, the read below could not see the
    // end of the pipe, however early the child ended.
    close(report[1]);
    long reply[2] = {0, 0};
    // The two numbers are written in one call and are far smaller than the size up to which pipe
    // writes are atomic, so they arrive together and one read is enough.
    const bool reported = read(report[0], reply, sizeof reply) == sizeof reply;
    close(report[0]);
    // SIGKILL gives the host no chance to shut its worker down. The host is killed and reaped
    // before the first assertion that may leave the test, so a missing report does not leave it
    // behind.
    kill(host, SIGKILL);
    waitpid(host, nullptr, 0);
    ASSERT_TRUE(reported);
    const long childsWorker = reply[0];
    const long keeper = reply[1];
    ASSERT_GT(childsWorker, 0);
    EXPECT_NE(childsWorker, parentsWorker);

    bool died = false;
    // Polls for at least five seconds (500 x 10 ms). The worker is a child of the killed host and
    // not of this process, so waitpid cannot be used on it.
    for (int i = 0; i < 500 && !died; ++i) {
        died = Dead(childsWorker);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(died) << "worker " << childsWorker << " outlived its host";
    // The keeper's id is -1 when its fork failed, and kill with -1 would signal every process this
    // one may signal.
    if (keeper > 0) {
        kill(static_cast<pid_t>(keeper), SIGKILL);
    }

    DecodeBarcode decoder;

    decoder.reader = &vindrel::ReadInDecodeWorker;
    decoder.decode(Qr(L"parent"));
    EXPECT_EQ(decoder.barcodeData, L"parent");
    // The same id as before the fork: neither starting a second worker in the copy nor killing
    // that copy may disturb the parent's worker or its connection.
    EXPECT_EQ(vindrel::DecodeWorkerIdForTesting(), parentsWorker);
}

TEST(DecodeWorkerTest, WritingToAWorkerThatHasGoneFailsWithoutSignallingTheHost) {
    int ours = -1;
    int theirs = -1;
    ASSERT_TRUE(vindrel::platform::CreateSocketPair(ours, theirs));
    // With the other end closed, a plain write to the socket would raise SIGPIPE, whose default
    // action ends the process. SendAll has to report the broken connection through its return
    // value instead.
    vindrel::platform::CloseDescriptor(theirs);
    const std::string frame(1 << 20, 'x');
    EXPECT_FALSE(vindrel::platform::SendAll(ours, frame.data(), frame.size()));
    vindrel::platform::CloseDescriptor(ours);
}

// -- No worker to be had ---------------------------------------------------------------

struct MissingWorker {
    const char* name;
    const char* program; // what the tests' override names
};

// googletest finds this overload by argument-dependent lookup, so it has to stay in the same
// namespace as the type.
void PrintTo(const MissingWorker& tested, std::ostream* out) {
    *out << tested.name;
}

class UnavailableWorkerTest : public ::testing::TestWithParam<MissingWorker> {};

TEST_P(UnavailableWorkerTest, FramesDecodeInProcessAndTheLogSaysSoOnce) {
    // Set before the first decode, since a change to the environment reaches only code that reads
    // it afterwards. The last argument replaces a value that is already set.
    ASSERT_EQ(setenv("VINDREL_DECODE_WORKER", GetParam().program, 1), 0);
    vtest::LogFolder logs;
    StartLogging();
    DecodeBarcode decoder;
    decoder.reader = &vindrel::ReadInDecodeWorker;

    // Several frames are needed to show both halves of the rule: each one is still decoded, while
    // the notice about the missing worker is not repeated for each.
    for (const std::wstring text : {L"first", L"second", L"third"}) {
        decoder.decode(Qr(text));
        EXPECT_TRUE(decoder.isDecoded.load());
        EXPECT_EQ(decoder.barcodeData, text);
    }

    EXPECT_EQ(vindrel::DecodeWorkerIdForTesting(), 0);
    const std::vector<vtest::LogEntry> entries = logs.Entries();
    // Matches source file and operation as well as the text, so the one notice must come from the
    // decoder itself and not from another part that logs the same words.
    const auto notices = std::count_if(entries.begin(), entries.end(), [](const vtest::LogEntry& entry) {
        return entry.text == kUnavailableLine && entry.file == "Decoder.cpp" &&
               entry.operation == "DecodeBarcode::decode";
    });
    EXPECT_EQ(notices, 1);
}

// A path that does not exist, an ordinary text file, a directory and a path that is not absolute:
// different ways for the start to fail, all of which must end in the same fallback.
INSTANTIATE_TEST_SUITE_P(Programs, UnavailableWorkerTest,
                         ::testing::Values(MissingWorker{"Absent", "/nonexistent/vindrel-decode-worker"},
                                           MissingWorker{"NotAProgram", "/etc/hostname"},
                                           MissingWorker{"Folder", "/tmp"},
                                           MissingWorker{"RelativePath", "vindrel-decode-worker"}),
                         NameOf<MissingWorker>);

// -- The worker reads what the reader reads in-process -----------------------------------

ZXing::DecodeHints DecoderHints(ZXing::EanAddOnSymbol addOn = ZXing::EanAddOnSymbol::Ignore) {
    // An empty format set makes ZXing look for every format it supports. Only the add-on handling
    // varies between the cases, because it decides whether an EAN code without an add-on counts as
    // found.
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormats{})
        .setTryHarder(true)
        .setTryRotate(true)
        .setTryDownscale(true)
        .setBinarizer(ZXing::Binarizer::LocalAverage)
        .setEanAddOnSymbol(addOn)
        .setMinLineCount(2)
        .setMaxNumberOfSymbols(255);
    return hints;
}

ZXing::ImageView ViewOf(const cv::Mat& picture) {
    // Meant for 8-bit pictures with one, three or four channels; whatever is not one or three is
    // labelled BGRX. The view points into the picture's pixels without copying them, so the
    // picture has to outlive it. The step is passed along because rows may be wider than their
    // pixels.
    const ZXing::ImageFormat format = picture.channels() == 1   ? ZXing::ImageFormat::Lum
                                      : picture.channels() == 3 ? ZXing::ImageFormat::BGR
                                                                : ZXing::ImageFormat::BGRX;
    return {picture.data, picture.cols, picture.rows, format, static_cast<int>(picture.step[0])};
}

struct ReadingCase {
    const char* name;
    // A function and not a finished picture, so that pictures are made when a test runs and not
    // while the static table is initialized.
    std::function<cv::Mat()> picture;
    std::function<ZXing::ImageView(const ZXing::ImageView&)> view; // how the picture is looked at
    ZXing::EanAddOnSymbol addOn;
    BarcodeFormat expected; // None: nothing to find
};

ZXing::ImageView AsIs(const ZXing::ImageView& view) {
    return view;
}

cv::Mat Big() {
    // The cropped cases look at columns 600 to 1499 and rows 300 to 899 of this picture and expect
    // to find the code, so the symbol has to lie wholly within that area.
    return vtest::PlaceOn(vtest::RenderSymbol(BarcodeFormat::QRCode, L"in a corner", 3), {1920, 1080});
}

// The cases vary the pixel layout, the geometry of the view, the memory the picture lies in and
// the add-on rule. The last two EAN cases use the same number: with Require it is found when the
// add-on 12 is present, and reported as None when it is not.
const ReadingCase kReadingCases[] = {
    {"QrBgr", [] { return Qr(L"plain"); }, AsIs, ZXing::EanAddOnSymbol::Ignore, BarcodeFormat::QRCode},
    {"QrGray", [] { return vtest::ConvertFrame(Qr(L"gray"), vtest::PixelLayout::Gray8); }, AsIs,
     ZXing::EanAddOnSymbol::Ignore, BarcodeFormat::QRCode},
    {"QrBgrx", [] { return vtest::ConvertFrame(Qr(L"four"), vtest::PixelLayout::Bgrx8); }, AsIs,
     ZXing::EanAddOnSymbol::Ignore, BarcodeFormat::QRCode},
    {"NonAsciiWithEci", [] { return vtest::NonAsciiFrame(); }, AsIs, ZXing::EanAddOnSymbol::Ignore,
     BarcodeFormat::QRCode},
    {"Mirrored",
     [] {
         // Flip code 1 swaps left and right, which gives the isMirrored comparison a mirrored
         // symbol to work on.
         cv::Mat flipped;
         cv::flip(Qr(L"mirror"), flipped, 1);
         return flipped;
     },
     AsIs, ZXing::EanAddOnSymbol::Ignore, BarcodeFormat::QRCode},
    {"RotatedView", [] { return vtest::CodeFrame(BarcodeFormat::DataMatrix, L"turned"); },
     [](const ZXing::ImageView& view) { return view.rotated(90); }, ZXing::EanAddOnSymbol::Ignore,
     BarcodeFormat::DataMatrix},
    {"CroppedView", Big, [](const ZXing::ImageView& view) { return view.cropped(600, 300, 900, 600); },
     ZXing::EanAddOnSymbol::Ignore, BarcodeFormat::QRCode},
    // Read in place: from an offset into the pool, with rows wider than the view.
    {"CroppedViewOfPooledPicture", [] { return wtest::InPool(Big()); },
     [](const ZXing::ImageView& view) { return view.cropped(600, 300, 900, 600); }, ZXing::EanAddOnSymbol::Ignore,
     BarcodeFormat::QRCode},
    {"RotatedViewOfPooledPicture", [] { return wtest::InPool(vtest::CodeFrame(BarcodeFormat::DataMatrix, L"turned")); },
     [](const ZXing::ImageView& view) { return view.rotated(90); }, ZXing::EanAddOnSymbol::Ignore,
     BarcodeFormat::DataMatrix},
    {"EanWithAddOnRequired",
     [] { return vtest::PlaceOn(vtest::RenderWithAddOn(BarcodeFormat::EAN13, L"4006381333931", L"12")); }, AsIs,
     ZXing::EanAddOnSymbol::Require, BarcodeFormat::EAN13},
    {"EanWithoutAddOnRequired", [] { return vtest::CodeFrame(BarcodeFormat::EAN13, L"4006381333931"); }, AsIs,
     ZXing::EanAddOnSymbol::Require, BarcodeFormat::None},
    {"Blank", [] { return vtest::BlankFrame(); }, AsIs, ZXing::EanAddOnSymbol::Ignore, BarcodeFormat::None},
};

void PrintTo(const ReadingCase& tested, std::ostream* out) {
    *out << tested.name;
}

class WorkerReadingTest : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(WorkerReadingTest, EveryFieldMatchesTheInProcessReading) {
    const ReadingCase& c = GetParam();
    const cv::Mat picture = c.picture();
    const ZXing::ImageView view = c.view(ViewOf(picture));
    const ZXing::DecodeHints hints = DecoderHints(c.addOn);

    // The in-process reading is the reference. Both readers get the same view and hints, so a
    // difference can only come from the way through the worker.
    const vindrel::BarcodeReading here = vindrel::ReadOneBarcodeHere(view, hints);
    const vindrel::BarcodeReading there = vindrel::ReadInDecodeWorker(view, hints, vindrel::UnhurriedReading()).reading;

    EXPECT_GT(vindrel::DecodeWorkerIdForTesting(), 0) << "read without a worker";
    // Without this check a case in which neither side finds its code would pass, because two empty
    // results are equal.
    ASSERT_EQ(here.format, c.expected) << "the case does not show what it is meant to";
    EXPECT_EQ(there.format, here.format);
    EXPECT_EQ(there.text, here.text);
    EXPECT_EQ(there.bytes, here.bytes);
    EXPECT_EQ(there.symbologyIdentifier, here.symbologyIdentifier);
    EXPECT_EQ(there.contentType, here.contentType);
    EXPECT_EQ(there.hasECI, here.hasECI);
    EXPECT_EQ(there.orientation, here.orientation);
    EXPECT_EQ(there.isMirrored, here.isMirrored);
}

INSTANTIATE_TEST_SUITE_P(Pictures, WorkerReadingTest, ::testing::ValuesIn(kReadingCases), NameOf<ReadingCase>);

TEST(DecodeWorkerTest, SharedMemoryGrowsForALargerFrameAndServesSmallerOnesAfter) {
    DecodeBarcode decoder;
    decoder.reader = &vindrel::ReadInDecodeWorker;
    // The middle frame takes 1920 x 1080 x 3 = 6220800 bytes at three bytes a pixel. The small
    // frame after it must give its own text, not what the larger one left in the shared memory.
    for (const auto& [picture, text] : std::vector<std::pair<cv::Mat, std::wstring>>{
             {Qr(L"small"), L"small"}, {Big(), L"in a corner"}, {Qr(L"small again"), L"small again"}}) {
        decoder.decode(picture);
        EXPECT_TRUE(decoder.isDecoded.load());
        EXPECT_EQ(decoder.barcodeData, text);
    }
}

// -- Pictures the reader refuses ---------------------------------------------------------

TEST(DecodeWorkerTest, UnsupportedPicturesThrowTheReadersInvalidArgumentAndTheWorkerStays) {
    DecodeBarcode decoder;
    decoder.reader = &vindrel::ReadInDecodeWorker;
    decoder.decode(Qr(L"start"));
    const long worker = vindrel::DecodeWorkerIdForTesting();
    ASSERT_GT(worker, 0);
    const cv::Mat bgr = Qr(L"refused");
    for (const vtest::PixelLayout layout : {vtest::PixelLayout::TwoChannel8, vtest::PixelLayout::Bgr16}) {
        try {
            decoder.decode(vtest::ConvertFrame(bgr, layout));
            // Reached only when decode returns without throwing. The failure is not fatal, so the
            // other layout is still tried.
            ADD_FAILURE() << "picture in layout " << static_cast<int>(layout) << " was accepted";
        } catch (const std::invalid_argument& refused) {
            EXPECT_STREQ(refused.what(), "Invalid image format");
        }
    }
    decoder.decode(Qr(L"end"));
    EXPECT_EQ(decoder.barcodeData, L"end");
    // The same id as at the start: an exception in the reader travels back as a reply, and unlike
    // an abort it does not cost the worker its life.
    EXPECT_EQ(vindrel::DecodeWorkerIdForTesting(), worker);
}

// -- What travels between library and worker -------------------------------------------

TEST(WorkerProtocolTest, RequestCarriesTheFrameAndEveryOption) {
    ZXing::DecodeHints flipped; // every option away from its default
    flipped.setFormats(ZXing::BarcodeFormat::QRCode | ZXing::BarcodeFormat::EAN13 | ZXing::BarcodeFormat::MicroQRCode)
        .setTryHarder(false)
        .setTryRotate(false)
        .setTryDownscale(false)
        .setIsPure(true)
        .setTryCode39ExtendedMode(true)
        .setValidateCode39CheckSum(true)
        .setValidateITFCheckSum(true)
        .setReturnCodabarStartEnd(true)
        .setReturnErrors(true)
        .setBinarizer(ZXing::Binarizer::BoolCast)
        .setEanAddOnSymbol(ZXing::EanAddOnSymbol::Require)
        .setMinLineCount(7)
        .setMaxNumberOfSymbols(3)
        .setDownscaleFactor(4)
        .setDownscaleThreshold(1234)
        .setCharacterSet("ISO-8859-5");
    // An option missing from the encoding would come back with its default value. Only the flipped
    // set can reveal that, because for it the default is the wrong answer.
    for (const ZXing::DecodeHints& hints : {DecoderHints(), DecoderHints(ZXing::EanAddOnSymbol::Read), flipped}) {
        vindrel::worker::Request sent;
        // The numbers fit together: 1920 pixels of 4 bytes make a stride of 7680, and 1080 such
        // rows after an offset of 4096 end at byte 8298496, within the 9 MiB (9437184 bytes) of
        // memory.
        sent.frame = {1920, 1080, ZXing::ImageFormat::BGRX, vindrel::worker::FrameMemory::Pool, 4096, 7680, 9u << 20};
        sent.hints = hints;
        const std::optional<vindrel::worker::Request> got =
            vindrel::worker::DecodeRequest(vindrel::worker::EncodeRequest(sent));
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->frame.width, 1920);
        EXPECT_EQ(got->frame.height, 1080);
        EXPECT_EQ(got->frame.format, ZXing::ImageFormat::BGRX);
        EXPECT_EQ(got->frame.memory, vindrel::worker::FrameMemory::Pool);
        EXPECT_EQ(got->frame.offset, 4096u);
        EXPECT_EQ(got->frame.rowStride, 7680u);
        EXPECT_EQ(got->frame.memorySize, 9u << 20);
        const ZXing::DecodeHints& h = got->hints;
        EXPECT_TRUE(h.formats() == hints.formats());
        EXPECT_EQ(h.tryHarder(), hints.tryHarder());
        EXPECT_EQ(h.tryRotate(), hints.tryRotate());
        EXPECT_EQ(h.tryDownscale(), hints.tryDownscale());
        EXPECT_EQ(h.isPure(), hints.isPure());
        EXPECT_EQ(h.tryCode39ExtendedMode(), hints.tryCode39ExtendedMode());
        EXPECT_EQ(h.validateCode39CheckSum(), hints.validateCode39CheckSum());
        EXPECT_EQ(h.validateITFCheckSum(), hints.validateITFCheckSum());
        EXPECT_EQ(h.returnCodabarStartEnd(), hints.returnCodabarStartEnd());
        EXPECT_EQ(h.returnErrors(), hints.returnErrors());
        EXPECT_EQ(h.binarizer(), hints.binarizer());
        EXPECT_EQ(h.eanAddOnSymbol(), hints.eanAddOnSymbol());
        EXPECT_EQ(h.minLineCount(), hints.minLineCount());
        EXPECT_EQ(h.maxNumberOfSymbols(), hints.maxNumberOfSymbols());
        EXPECT_EQ(h.downscaleFactor(), hints.downscaleFactor());
        EXPECT_EQ(h.downscaleThreshold(), hints.downscaleThreshold());
        EXPECT_EQ(h.characterSet(), hints.characterSet());
    }
}

struct ThrownCase {
    const char* name;
    std::function<void()> raise;
    // Compares the exact dynamic type. A catch by type would be too lenient: an overflow_error
    // that came back as its base class runtime_error has to be noticed.
    std::function<bool(const std::exception&)> sameKind;
    const char* what; // nullptr: not compared
};

template <typename E> ThrownCase Thrown(const char* name, const char* what) {
    // The lambda keeps only the pointer, so the message has to outlive the table; string literals
    // do.
    return {name, [what] { throw E(what); }, [](const std::exception& e) { return typeid(e) == typeid(E); }, what};
}

void PrintTo(const ThrownCase& tested, std::ostream* out) {
    *out << tested.name;
}

class WorkerFailureTest : public ::testing::TestWithParam<ThrownCase> {};

TEST_P(WorkerFailureTest, ReaderExceptionIsThrownAgainWithItsKindAndMessage) {
    const ThrownCase& c = GetParam();
    vindrel::worker::Reply reply;
    reply.failed = true;
    try {
        c.raise();
    } catch (...) {
        // Taken inside the handler, where the exception is still the current one. The handler
        // catches everything because one case throws an int, which is no std::exception.
        reply.failure = vindrel::worker::CurrentFailure();
    }
    const std::optional<vindrel::worker::Reply> got = vindrel::worker::DecodeReply(vindrel::worker::EncodeReply(reply));
    ASSERT_TRUE(got.has_value());
    ASSERT_TRUE(got->failed);
    try {
        vindrel::worker::Rethrow(got->failure);
    } catch (const std::exception& e) {
        // Caught by reference, so the object keeps its dynamic type and typeid sees the class that
        // was really thrown.
        EXPECT_TRUE(c.sameKind(e)) << "got " << typeid(e).name();
        if (c.what != nullptr) {
            EXPECT_STREQ(e.what(), c.what);
        }
        return;
    }
    // Reached when Rethrow returns normally, since the handler above leaves the test.
    FAIL() << "nothing thrown";
}

// The last two cases leave the message uncompared. The text of bad_alloc depends on the standard
// library, and a thrown 42 has no message: it is expected to arrive as a runtime_error.
INSTANTIATE_TEST_SUITE_P(
    Kinds, WorkerFailureTest,
    ::testing::Values(
        Thrown<std::invalid_argument>("InvalidArgument", "Invalid image format"),
        Thrown<std::out_of_range>("OutOfRange", "BitSource::readBits: out of range"),
        Thrown<std::length_error>("LengthError", "too long"), Thrown<std::logic_error>("LogicError", "no logic"),
        Thrown<std::overflow_error>("OverflowError", "overflow"), Thrown<std::runtime_error>("RuntimeError", "ran out"),
        ThrownCase{"BadAlloc", [] { throw std::bad_alloc(); },
                   [](const std::exception& e) { return typeid(e) == typeid(std::bad_alloc); }, nullptr},
        ThrownCase{"SomethingElse", [] { throw 42; },
                   [](const std::exception& e) { return typeid(e) == typeid(std::runtime_error); }, nullptr}),
    NameOf<ThrownCase>);

TEST(WorkerProtocolTest, ReadingKeepsTextsOutsideTheBasicPlane) {
    vindrel::worker::Reply reply;
    reply.reading.format = BarcodeFormat::Aztec;
    reply.reading.text = vtest::NonAsciiText();
    reply.reading.symbologyIdentifier = "]z3";
    // The length is given because the first byte is zero; built from the literal alone, the string
    // would end there and be empty. The bytes above 0x7f show that they are carried as raw data
    // and not as text.
    reply.reading.bytes = std::string("\x00\x85\xff", 3);
    reply.reading.contentType = ZXing::ContentType::Mixed;
    reply.reading.hasECI = true;
    reply.reading.orientation = 270;
    reply.reading.isMirrored = true;
    const std::optional<vindrel::worker::Reply> got = vindrel::worker::DecodeReply(vindrel::worker::EncodeReply(reply));
    ASSERT_TRUE(got.has_value());
    ASSERT_FALSE(got->failed);
    EXPECT_EQ(got->reading.format, BarcodeFormat::Aztec);
    EXPECT_EQ(got->reading.text, vtest::NonAsciiText());
    EXPECT_EQ(got->reading.symbologyIdentifier, "]z3");
    EXPECT_EQ(got->reading.bytes, std::string("\x00\x85\xff", 3));
    EXPECT_EQ(got->reading.contentType, ZXing::ContentType::Mixed);
    EXPECT_TRUE(got->reading.hasECI);
    EXPECT_EQ(got->reading.orientation, 270);
    EXPECT_TRUE(got->reading.isMirrored);
    // A cut reply is refused, never half read.
    const std::string whole = vindrel::worker::EncodeReply(reply);
    EXPECT_FALSE(vindrel::worker::DecodeReply(whole.substr(0, whole.size() - 1)).has_value());
}

} // namespace
