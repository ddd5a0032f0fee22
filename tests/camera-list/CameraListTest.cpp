// The camera list through the exports: which devices count, in which order, under
// which name, and what happens when a device vanishes while the list is made.
#include "HostSide.h"
#include "StderrCapture.h"
#include "TestPictures.h"
#include "WebcamTest.h"
#include "virtual_webcam.h"

#include <vindrel/vindrel.h>
#include <vindrel/vindrel.hpp>

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Cameras = std::vector<std::pair<int, std::string>>;

using vtest::Gateway;

// The list as the C interface gives it, asked with room for every camera.
Cameras ListC(void* gateway, int* total = nullptr) {
    qr_camera_info records[16];
    // The result counts the cameras found, not the records written, which is why the loop below is
    // bounded by the array size as well.
    const int count = qr_list_cameras(gateway, records, 16);
    if (total != nullptr) {
        *total = count;
    }
    Cameras cameras;
    for (int i = 0; i < count && i < 16; ++i) {
        cameras.emplace_back(records[i].index, records[i].name);
    }
    return cameras;
}

// Starts with an entry no test expects, so a list_cameras that appended to the vector instead of
// replacing its content would fail every comparison.
Cameras ListCpp(void* gateway) {
    Cameras cameras = {{99, "left over"}};
    list_cameras(gateway, cameras);
    return cameras;
}

// The tests that only list never open a camera on this gateway, so listing has to work on one that
// was created but not initialised.
class CameraList : public vwebcamtest::WebcamTest {
protected:
    // No handle left open on any device that was in the test.
    static void ExpectNothingOpen(const std::vector<int>& indices) {
        for (int index : indices) {
            EXPECT_EQ(vwebcam::GetStats(index).openHandles, 0) << "camera " << index;
        }
    }

    Gateway gateway;
};

TEST_F(CameraList, ListsCaptureDevicesByIndexWithTheirNames) {
    // A V4L2 card name has 32 bytes including its terminator, so 31 remain: the 29 letters and the
    // first two bytes of the three-byte character. The list must drop those two bytes as well,
    // leaving 29 letters.
    const std::string cut = std::string(29, 'x') + "\xE6\x9D\xB1"; // 32 bytes: the driver cuts inside 東
    struct Case {
        const char* what;
        std::vector<int> cameras;
        std::vector<std::pair<int, std::string>> names;
        std::vector<int> metadataNodes;
        Cameras listed;
    } cases[] = {
        {"none", {}, {}, {}, {}},
        {"one", {0}, {}, {}, {{0, "Virtual webcam 0"}}},
        {"several, added out of order",
         {2, 0, 1},
         {{1, "Back"}},
         {},
         {{0, "Virtual webcam 0"}, {1, "Back"}, {2, "Virtual webcam 2"}}},
        {"gap in the numbering",
         {0, 3, 12},
         {},
         {},
         {{0, "Virtual webcam 0"}, {3, "Virtual webcam 3"}, {12, "Virtual webcam 12"}}},
        {"beyond the first few", {0, 63}, {}, {}, {{0, "Virtual webcam 0"}, {63, "Virtual webcam 63"}}},
        {"metadata node beside its camera", {0}, {{0, "USB webcam"}, {1, "USB webcam"}}, {1}, {{0, "USB webcam"}}},
        {"only a metadata node", {}, {}, {0}, {}},
        {"UTF-8 name",
         {0},
         {{0, "Kamera Gr\xC3\xBC\xC3\x9F"
              "e"}},
         {},
         {{0, "Kamera Gr\xC3\xBC\xC3\x9F"
              "e"}}},
        {"name cut inside a character", {0}, {{0, cut}}, {}, {{0, std::string(29, 'x')}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The gateway lives through all the rows while the devices start afresh, so a list
        // remembered from an earlier row would show up as a mismatch.
        vwebcam::Reset();
        for (int index : c.cameras) {
            vwebcam::AddDevice(index);
        }
        for (const auto& [index, name] : c.names) {
            vwebcam::SetCardName(index, name);
        }
        for (int index : c.metadataNodes) {
            // Marked before it is added, so the node never exists as an ordinary capture device.
            vwebcam::SetMetadataOnly(index, true);
            vwebcam::AddDevice(index);
        }
        vtest::StderrCapture stderrCapture;
        // Neither a count nor the -1 of a null handle, so a total that was never filled in cannot
        // pass for a result.
        int total = -2;
        EXPECT_EQ(ListC(gateway.handle, &total), c.listed);
        EXPECT_EQ(total, static_cast<int>(c.listed.size()));
        EXPECT_EQ(ListCpp(gateway.handle), c.listed);
        // Device numbers without a camera are normal while listing, so they must not leave an
        // error line on stderr.
        EXPECT_EQ(stderrCapture.Finish(), "");
        ExpectNothingOpen(c.cameras);
        ExpectNothingOpen(c.metadataNodes);
    }
}

// Ties the list to what can really be opened. The indices 0 to 3 cover two cameras, the metadata
// node 1 and the absent device 3.
TEST_F(CameraList, EveryListedIndexOpensAndNoOtherDoes) {
    for (int index : {0, 2}) {
        vwebcam::AddDevice(index);
    }
    vwebcam::SetMetadataOnly(1, true);
    vwebcam::AddDevice(1);
    const Cameras listed = ListC(gateway.handle);
    // Has to end the test on failure, since the loop reads listed[0] and listed[1].
    ASSERT_EQ(listed.size(), 2u);
    for (int index = 0; index < 4; ++index) {
        SCOPED_TRACE(index);
        const bool isListed = index == listed[0].first || index == listed[1].first;
        // A new gateway for each index, so a camera opened in an earlier round cannot influence
        // the answer.
        Gateway g;
        EXPECT_EQ(qr_gateway_try_init(g.handle, 1, false, false, 0, 0, 0, 0, index), isListed ? 0 : 1);
    }
}

TEST_F(CameraList, CapacityLimitsWhatIsWrittenNotTheCount) {
    for (int index : {0, 1, 2}) {
        vwebcam::AddDevice(index);
    }
    qr_camera_info records[3];
    // Marks each record with values no listing gives, so a record that was not written can be told
    // from one that was.
    for (qr_camera_info& record : records) {
        record.index = -7;
        record.name[0] = '#';
    }
    // The rows share the records without marking them again, so the number written must not shrink
    // from row to row: 0, 0, 0, 1, 3. With "room for all" before "room for one", records 1 and 2
    // would already have lost their marks.
    struct Case {
        const char* what;
        qr_camera_info* array;
        int capacity;
        int written;
    } cases[] = {
        {"count only", nullptr, 0, 0},         {"null array with a capacity", nullptr, 3, 0},
        {"negative capacity", records, -1, 0}, {"room for one", records, 1, 1},
        {"room for all", records, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(qr_list_cameras(gateway.handle, c.array, c.capacity), 3);
        for (int i = 0; i < 3; ++i) {
            if (i < c.written) {
                EXPECT_EQ(records[i].index, i);
                EXPECT_EQ(std::string(records[i].name), "Virtual webcam " + std::to_string(i));
            } else {
                EXPECT_EQ(records[i].index, -7) << i;
                EXPECT_EQ(records[i].name[0], '#') << i;
            }
        }
    }
}

// A null handle gives -1, which differs from the 0 of an empty list, and the caller's vector is
// left as it was rather than cleared.
TEST_F(CameraList, NullHandleWritesNothing) {
    vwebcam::AddDevice(0);
    qr_camera_info record{};
    record.index = -7;
    EXPECT_EQ(qr_list_cameras(nullptr, &record, 1), -1);
    EXPECT_EQ(record.index, -7);
    Cameras kept = {{5, "kept"}};
    list_cameras(nullptr, kept);
    EXPECT_EQ(kept, (Cameras{{5, "kept"}}));
    getConnectedCameraList(gateway.handle, kept); // still does nothing
    EXPECT_EQ(kept, (Cameras{{5, "kept"}}));
    // The device was present all along, so zero opens shows that none of these calls probed it.
    EXPECT_EQ(vwebcam::GetStats(0).opens, 0);
}

TEST_F(CameraList, DeviceVanishingWhileListedIsLeftOut) {
    for (int index : {0, 1, 2, 3}) {
        vwebcam::AddDevice(index);
    }
    // Device 1 goes between its open and its query, device 2 before its open.
    vwebcam::SetIoctlHook([](int index, unsigned long request) {
        // VIDIOC_QUERYCAP is the capability query sent to an open device, so camera 1 vanishes
        // while the listing holds a handle on it. That handle must still be closed, which the
        // check at the end of the test covers.
        if (index == 1 && request == VIDIOC_QUERYCAP) {
            vwebcam::RemoveDevice(1);
            vwebcam::RemoveDevice(2);
        }
    });
    vtest::StderrCapture stderrCapture;
    int total = -2;
    EXPECT_EQ(ListC(gateway.handle, &total), (Cameras{{0, "Virtual webcam 0"}, {3, "Virtual webcam 3"}}));
    EXPECT_EQ(total, 2);
    EXPECT_EQ(stderrCapture.Finish(), "");
    ExpectNothingOpen({0, 1, 2, 3});
}

TEST_F(CameraList, CameraInUseIsListedAndKeepsStreaming) {
    vwebcam::AddDevice(0);
    vwebcam::SetFramePeriod(0, std::chrono::milliseconds(10));
    const cv::Mat code = vtest::CodeFrame(ZXing::BarcodeFormat::QRCode, L"in use");
    vwebcam::SetFrame(0, code.cols, code.rows, code.data, code.step);
    ASSERT_EQ(qr_gateway_try_init(gateway.handle, 10, false, false, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(ListC(gateway.handle), (Cameras{{0, "Virtual webcam 0"}}));
    // The one handle is the gateway's own from the init above; whatever the listing opened on the
    // same device must be closed again.
    EXPECT_EQ(vwebcam::GetStats(0).openHandles, 1);
    // Scanning only after the listing shows that the stream set up before it still delivers
    // pictures.
    qr_start_normal(gateway.handle);
    char* text = qr_get_barcode_data_utf8(gateway.handle);
    EXPECT_STREQ(text, "in use");
    qr_clear_db(gateway.handle, 1);
}

// Devices come and go on another thread while lists are made: every list is one the
// devices could have given, and nothing stays open.
TEST_F(CameraList, ListingRacesDevicesComingAndGoing) {
    for (int index : {0, 1, 2}) {
        vwebcam::AddDevice(index);
    }
    std::atomic<bool> done{false};
    std::thread churn([&] {
        // Begins with a removal because camera 1 was added above, then alternates, so the device
        // is neither added nor removed twice running.
        for (bool present = false; !done.load(); present = !present) {
            if (present) {
                vwebcam::AddDevice(1);
            } else {
                vwebcam::RemoveDevice(1);
            }
            std::this_thread::yield();
        }
    });
    // Cameras 0 and 2 are never touched by the other thread, so they belong in every list; only
    // camera 1 may be in or out.
    const Cameras all = {{0, "Virtual webcam 0"}, {1, "Virtual webcam 1"}, {2, "Virtual webcam 2"}};
    const Cameras without1 = {{0, "Virtual webcam 0"}, {2, "Virtual webcam 2"}};
    for (int round = 0; round < 200; ++round) {
        // Even rounds use the C interface and odd ones the C++ interface, 100 rounds each.
        const Cameras listed = round % 2 == 0 ? ListC(gateway.handle) : ListCpp(gateway.handle);
        ASSERT_TRUE(listed == all || listed == without1) << "round " << round << ": " << listed.size() << " cameras";
    }
    // The flag must be set before the join, or the other thread would loop for ever. Handles are
    // counted after it, when no device comes or goes any more.
    done.store(true);
    churn.join();
    ExpectNothingOpen({0, 1, 2});
}

} // namespace
