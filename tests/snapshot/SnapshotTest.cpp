// qr_get_current_preview / get_current_preview: one fresh picture, composed as the
// preview shows it, saved in the format its extension names.
#include "ReferenceOverlay.h"
#include "SnapshotRig.h"

#include "vindrel/vindrel.hpp"

#include <opencv2/imgcodecs.hpp>

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace stest {
namespace {

// OpenCV stores pixels as blue, green, red, so the tint is 255 blue, 153 green and 51 red. Red is
// its weakest channel, which keeps tinted areas out of the Reddish counts.
const cv::Vec3b kTint(255, 153, 51);
// Covers columns 100 to 499 and rows 100 to 349. The probe points and the count areas below are
// chosen around these edges and must move with them.
const cv::Rect kGuide(100, 100, 400, 250);
const cv::Size kVga(640, 480);

// Mixes one fifth tint with four fifths picture and rounds each channel. Black becomes (51, 31,
// 10), and grey 128 becomes (153, 133, 113).
cv::Vec3b Tinted(cv::Vec3b colour) {
    cv::Vec3b out;
    for (int c = 0; c < 3; ++c) {
        out[c] = cv::saturate_cast<uchar>(0.2 * kTint[c] + 0.8 * colour[c]);
    }
    return out;
}

// Largest channel difference.
int Distance(cv::Vec3b a, cv::Vec3b b) {
    int most = 0;
    for (int c = 0; c < 3; ++c) {
        most = std::max(most, std::abs(int(a[c]) - int(b[c])));
    }
    return most;
}

// Red must lead both other channels by more than 100, so brightness alone does not count: white
// has a lead of 0, tinted black one of 10 - 51 = -41, pure red one of 255.
bool Reddish(cv::Vec3b p) {
    return int(p[2]) - std::max(int(p[0]), int(p[1])) > 100;
}

// The area must lie inside an 8-bit, three-channel image, because at() does not check this in
// release builds. br() is exclusive, so the last row and column counted are one less than it.
int CountReddish(const cv::Mat& image, cv::Rect area) {
    int count = 0;
    for (int y = area.y; y < area.br().y; ++y) {
        for (int x = area.x; x < area.br().x; ++x) {
            count += Reddish(image.at<cv::Vec3b>(y, x)) ? 1 : 0;
        }
    }
    return count;
}

using SnapshotWithoutCamera = Snapshot;

TEST_F(SnapshotWithoutCamera, LogsEnterOnlyAndSavesNothing) {
    // Logging is switched on by hand here; the tests that call Open read the preview log without
    // this step.
    qr_logs_enable(gateway, 1);
    qr_get_current_preview(gateway, (shots / "c.png").c_str());
    get_current_preview(gateway, (shots / "cpp.png").string());

    // One "Enter" comes from each interface. No line about reading or leaving follows, so without
    // a camera both calls end before they try to read.
    EXPECT_EQ(PreviewLog(), (std::vector<std::string>{"Enter", "Enter"}));
    EXPECT_TRUE(SavedFiles().empty());
}

// A flat picture shows the composition plainly: tinted bands, clear guide window, red hint.
struct FlatCase {
    const char* name;
    // Includes the dot, since it is appended directly to "shot".
    const char* extension;
    cv::Vec3b colour;
    int tolerance; // JPEG shifts flat areas by a little
};
// GoogleTest finds this overload by argument type and prints the case name in failures; without it
// the struct would appear as raw bytes. The same holds for the other PrintTo functions here.
void PrintTo(const FlatCase& c, std::ostream* out) {
    *out << c.name;
}

class SavedPicture : public Snapshot, public ::testing::WithParamInterface<FlatCase> {};

TEST_P(SavedPicture, IsThePreviewComposition) {
    const FlatCase& c = GetParam();
    Open(cv::Mat(kVga, CV_8UC3, cv::Scalar(c.colour)));
    const fs::path path = shots / (std::string("shot") + c.extension);

    qr_get_current_preview(gateway, path.c_str());

    EXPECT_EQ(PreviewLog(), (std::vector<std::string>{"Enter", "Read Capture Success", "Exit!!"}));
    // Checks that the picture was read for this call, and that opening the camera and taking the
    // snapshot used up one frame between them.
    EXPECT_EQ(vwebcam::GetStats(0).framesServed, 1);
    // IMREAD_COLOR yields three 8-bit channels whatever the file holds, which the Vec3b access
    // below depends on.
    const cv::Mat image = cv::imread(path.string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(image.empty()) << path;
    // Stops here on a wrong size, because the fixed points below would otherwise reach outside the
    // image.
    ASSERT_EQ(image.size(), kVga);

    // The points that follow are (x, y): two above the window, one each to its left, below it and
    // to its right, and one near the bottom right corner.
    const cv::Vec3b tinted = Tinted(c.colour);
    // Inside each band, clear of its edges and of the hint.
    for (const cv::Point at : {cv::Point(320, 40), cv::Point(20, 20), cv::Point(50, 225), cv::Point(300, 420),
                               cv::Point(570, 225), cv::Point(620, 460)}) {
        EXPECT_LE(Distance(image.at<cv::Vec3b>(at), tinted), c.tolerance) << "band at " << at;
    }
    // The outer points sit 16 pixels inside the window's corners. JPEG with reduced colour
    // resolution works in blocks of 16 pixels: column 116 is in block 112 to 127, while the edge
    // at 100 is in block 96 to 111, so the tint does not bleed into the sample.
    for (const cv::Point at : {cv::Point(116, 116), cv::Point(300, 225), cv::Point(483, 333)}) {
        EXPECT_LE(Distance(image.at<cv::Vec3b>(at), c.colour), c.tolerance) << "guide window at " << at;
    }
    // Searches rows 78 to 91, just above the window's top row 100. More than 50 red pixels show
    // that a hint is there, not what it says. Rows 70 to 77 and 92 to 99 are covered by none of
    // the three counts.
    EXPECT_GT(CountReddish(image, cv::Rect(100, 78, 420, 14)), 50) << "no hint above the guide window";
    EXPECT_EQ(CountReddish(image, cv::Rect(0, 0, 640, 70)), 0);
    EXPECT_EQ(CountReddish(image, kGuide), 0);
}

// With the empty prefix and the name function, a case is listed as
// SavedPicture.IsThePreviewComposition/PngBlack. GoogleTest needs these names to be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(, SavedPicture,
                         ::testing::Values(FlatCase{"PngBlack", ".png", {0, 0, 0}, 1},
                                           FlatCase{"JpgBlack", ".jpg", {0, 0, 0}, 3},
                                           FlatCase{"PngGrey", ".png", {128, 128, 128}, 1},
                                           FlatCase{"JpgGrey", ".jpg", {128, 128, 128}, 3}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Snapshot, CppInterfaceSavesTheSamePicture) {
    Open(cv::Mat(kVga, CV_8UC3, cv::Scalar(0, 0, 0)));
    get_current_preview(gateway, (shots / "shot.png").string());

    const cv::Mat image = cv::imread((shots / "shot.png").string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(image.empty());
    // at(row, column) takes the opposite order to cv::Point, so this is the pixel at x 320, y 40,
    // in the band above the window. PNG is lossless, so the match can be exact.
    EXPECT_EQ(image.at<cv::Vec3b>(40, 320), Tinted({0, 0, 0}));
    EXPECT_EQ(PreviewLog(), (std::vector<std::string>{"Enter", "Read Capture Success", "Exit!!"}));
}

// Mirroring follows the setting a scan started with, not the setting alone.
struct MirrorCase {
    const char* name;
    std::optional<bool> mirror; // set before the snapshot, or left alone
    bool scanFirst;             // a one-frame normal scan before the snapshot
    // The expected outcome: false only where mirroring was switched off and a scan has started
    // since.
    bool mirrored;
};
void PrintTo(const MirrorCase& c, std::ostream* out) {
    *out << c.name;
}

class Mirroring : public Snapshot, public ::testing::WithParamInterface<MirrorCase> {};

TEST_P(Mirroring, FollowsTheLastScanStart) {
    const cv::Vec3b left(200, 40, 40);
    const cv::Vec3b right(40, 200, 40);
    cv::Mat picture(kVga, CV_8UC3, cv::Scalar(left));
    // Columns 320 to 639 get the second colour, so a mirrored picture shows the two halves
    // swapped.
    picture(cv::Rect(320, 0, 320, 480)).setTo(cv::Scalar(right));
    Open(picture);
    // Tests whether a value is present, not what it is: the cases that hold false must also reach
    // the setter.
    if (GetParam().mirror) {
        qr_set_preview_mirror(gateway, *GetParam().mirror);
    }
    if (GetParam().scanFirst) {
        // The picture holds no code, so the timeout is what ends this scan; 0 lets it stop after
        // one frame.
        qr_set_timeout(gateway, 0);
        qr_start_normal(gateway);
    }

    qr_get_current_preview(gateway, (shots / "shot.png").c_str());

    const cv::Mat image = cv::imread((shots / "shot.png").string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(image.empty());
    // Both points lie in the clear guide window, one on each side of the middle.
    const cv::Vec3b atLeft = image.at<cv::Vec3b>(225, 150);
    const cv::Vec3b atRight = image.at<cv::Vec3b>(225, 450);
    // In a mirrored picture column 150 shows source column 639 - 150 = 489, from the right half,
    // and column 450 shows 189, from the left. The window is untinted and PNG lossless, so the
    // colours match exactly.
    EXPECT_EQ(atLeft, GetParam().mirrored ? right : left);
    EXPECT_EQ(atRight, GetParam().mirrored ? left : right);
}

INSTANTIATE_TEST_SUITE_P(, Mirroring,
                         ::testing::Values(MirrorCase{"BeforeAnyScan", std::nullopt, false, true},
                                           MirrorCase{"OffButNoScanYet", false, false, true},
                                           MirrorCase{"OffThenScan", false, true, false},
                                           MirrorCase{"OnThenScan", true, true, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// Random pixels saved losslessly: the plain composition byte for byte, mirrored or not,
// also where rows are no multiple of 4 bytes.
struct ExactCase {
    const char* name;
    // Width, then height. A width of 501 gives rows of 3 * 501 = 1503 bytes, 3 more than a
    // multiple of 4.
    cv::Size size;
    bool mirror;
};
void PrintTo(const ExactCase& c, std::ostream* out) {
    *out << c.name;
}

class SavedExactly : public Snapshot, public ::testing::WithParamInterface<ExactCase> {};

TEST_P(SavedExactly, EqualsThePlainComposition) {
    const ExactCase& c = GetParam();
    cv::Mat picture(c.size, CV_8UC3);
    // Seeding with the area (307200 for VGA) gives the same pixels in each run, and the same
    // picture to the plain and the mirrored case of one size. The upper bound 256 is exclusive.
    cv::RNG(static_cast<std::uint64_t>(c.size.area())).fill(picture, cv::RNG::UNIFORM, 0, 256);
    Open(picture);
    qr_set_preview_mirror(gateway, c.mirror);
    qr_set_timeout(gateway, 0);
    qr_start_normal(gateway); // the mirror setting reaches snapshots at a scan start

    qr_get_current_preview(gateway, (shots / "shot.png").c_str());

    const cv::Mat image = cv::imread((shots / "shot.png").string(), cv::IMREAD_COLOR);
    // Also catches an unreadable file, whose image has size 0x0. cv::norm below needs equal sizes
    // and would throw otherwise.
    ASSERT_EQ(image.size(), c.size);
    const cv::Mat expected = vtest::ReferenceOverlay(picture.clone(), c.mirror);
    // NORM_INF is the largest difference in any channel, so a single byte that is off by one fails
    // the test.
    EXPECT_EQ(cv::norm(image, expected, cv::NORM_INF), 0);
}

INSTANTIATE_TEST_SUITE_P(, SavedExactly,
                         ::testing::Values(ExactCase{"Vga", kVga, false}, ExactCase{"VgaMirrored", kVga, true},
                                           ExactCase{"Odd501x351", {501, 351}, false},
                                           ExactCase{"Odd501x351Mirrored", {501, 351}, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// Paths that end in no file: what the log says and how many pictures were read.
struct NoFileCase {
    const char* name;
    std::optional<std::string> path; // under the shots folder; nullopt: NULL
    std::vector<std::string> log;
    long framesRead;
    int blankReads = 0; // reads the camera fails first
};
void PrintTo(const NoFileCase& c, std::ostream* out) {
    *out << c.name;
}

class NothingSaved : public Snapshot, public ::testing::WithParamInterface<NoFileCase> {};

TEST_P(NothingSaved, LogsAndReadsAsExpected) {
    const NoFileCase& c = GetParam();
    Open(cv::Mat(kVga, CV_8UC3, cv::Scalar(0, 0, 0)));
    vwebcam::SetBlankReads(0, c.blankReads);
    // An empty path stays empty on purpose: joining it to the folder would give the folder's own
    // name with a trailing slash, a different case.
    const std::string path = c.path ? (c.path->empty() ? "" : (shots / *c.path).string()) : "";

    qr_get_current_preview(gateway, c.path ? path.c_str() : nullptr);

    EXPECT_EQ(PreviewLog(), c.log);
    // A failed read does not count as served, hence 0 frames in the case with one blank read.
    EXPECT_EQ(vwebcam::GetStats(0).framesServed, c.framesRead);
    EXPECT_TRUE(SavedFiles().empty());
}

// This log does not prove that a file exists: an empty path and a missing folder end with it too.
// cv::imwrite returns false when it cannot open a file but throws for an unknown extension.
const std::vector<std::string> kWritten = {"Enter", "Read Capture Success", "Exit!!"};
// The success line comes before the exception even when the camera gave no picture, so it cannot
// be taken as a sign that a frame arrived.
const std::vector<std::string> kRefused = {"Enter", "Read Capture Success", "Exception!!!"};

INSTANTIATE_TEST_SUITE_P(, NothingSaved,
                         ::testing::Values(NoFileCase{"NullPath", std::nullopt, {}, 0},
                                           NoFileCase{"EmptyPath", std::string(), kWritten, 1},
                                           NoFileCase{"MissingFolder", std::string("missing/shot.png"), kWritten, 1},
                                           NoFileCase{"UnknownExtension", std::string("shot.xyz"), kRefused, 1},
                                           NoFileCase{"NoExtension", std::string("shot"), kRefused, 1},
                                           NoFileCase{"CameraGivesNoPicture", std::string("shot.png"), kRefused, 0, 1}),
                         [](const auto& p) { return std::string(p.param.name); });

// The guide window needs at least 500x350 pixels.
struct SizeCase {
    const char* name;
    cv::Size size;
    bool saved;
};
void PrintTo(const SizeCase& c, std::ostream* out) {
    *out << c.name;
}

class PictureSize : public Snapshot, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(PictureSize, TooSmallForTheGuideWindowIsRefused) {
    const SizeCase& c = GetParam();
    Open(cv::Mat(c.size, CV_8UC3, cv::Scalar(0, 0, 0)));
    const fs::path path = shots / "shot.png";

    qr_get_current_preview(gateway, path.c_str());

    EXPECT_EQ(PreviewLog(), c.saved ? kWritten : kRefused);
    // Stops on a mismatch, so the size check below runs only when the file is there as expected.
    ASSERT_EQ(fs::exists(path), c.saved);
    if (c.saved) {
        EXPECT_EQ(cv::imread(path.string()).size(), c.size);
    }
}

// The window ends at 100 + 400 = 500 and 100 + 250 = 350. Width and height each miss this by one
// pixel alone, then both together, and the exact fit must be saved.
INSTANTIATE_TEST_SUITE_P(, PictureSize,
                         ::testing::Values(SizeCase{"Both499x349", {499, 349}, false},
                                           SizeCase{"Narrow499x350", {499, 350}, false},
                                           SizeCase{"Low500x349", {500, 349}, false},
                                           SizeCase{"Smallest500x350", {500, 350}, true}),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace
} // namespace stest
