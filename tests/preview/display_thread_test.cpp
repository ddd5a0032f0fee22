// The hand-over of window work to the library's own display thread (a host without a
// GUI toolkit), with work that stands in for window calls: which pictures are shown
// when the window falls behind, the order of opening, pictures and closing, and how a
// window error reaches the scan. No window is opened here.
#include "LogFolder.h"
#include "XWindow.h"
#include "camera/DisplayThread.h"
#include "log/Logger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using vindrel::DisplayThread;

// The real window calls: the thread handles the window's events with them.
const vindrel_media_calls& Media() {
    return *vindrel_media_table(VINDREL_MEDIA_ABI);
}

struct Record {
    std::mutex mutex;
    std::vector<std::string> done;
    void Add(const std::string& what) {
        std::lock_guard<std::mutex> guard(mutex);
        done.push_back(what);
    }
    std::vector<std::string> Done() {
        std::lock_guard<std::mutex> guard(mutex);
        return done;
    }
};

class DisplayHandOver : public ::testing::Test {
protected:
    ptest::DisplayKeepAlive desktop;
    vtest::LogFolder log;
    DisplayThread& display = DisplayThread::Instance();
};

TEST_F(DisplayHandOver, PicturesQueuedWhileTheWindowIsBusyGiveWayToTheNewest) {
    Record record;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const DisplayThread::Counts before = display.Totals();
    display.Open(Media(), [&] { record.Add("open"); });
    std::promise<void> entered;
    std::future<void> busy = entered.get_future();
    display.Show(Media(), [&record, &entered, released] {
        entered.set_value();
        released.wait();
        record.Add("first");
    });
    ASSERT_EQ(busy.wait_for(5s), std::future_status::ready);
    for (const char* name : {"second", "third", "fourth"}) {
        display.Show(Media(), [&record, name] { record.Add(name); });
    }
    release.set_value();
    display.Close(Media(), [&] { record.Add("close"); });

    // Close is done when it returns on the library's own thread, after what came before.
    EXPECT_EQ(record.Done(), (std::vector<std::string>{"open", "first", "fourth", "close"}));
    const DisplayThread::Counts after = display.Totals();
    EXPECT_EQ(after.shown - before.shown, 2u);
    EXPECT_EQ(after.dropped - before.dropped, 2u);
}

TEST_F(DisplayHandOver, ClosingLogsHowManyPicturesWereShownAndDropped) {
    vindrel::Logger::Instance().SetEnabled(true);
    display.Open(Media(), [] {});
    display.Show(Media(), [] {});
    display.Close(Media(), [] {});
    EXPECT_EQ(log.TextsOf("DisplayThread::Close"), (std::vector<std::string>{"Pictures shown: 1 dropped: 0"}));
}

TEST_F(DisplayHandOver, AWindowErrorReachesTheNextCallOnce) {
    display.Open(Media(), [] {});
    std::promise<void> ran;
    std::future<void> failing = ran.get_future();
    display.Show(Media(), [&ran] {
        ran.set_value();
        throw std::runtime_error("window gone");
    });
    // Not replaced by a newer picture before it ran.
    ASSERT_EQ(failing.wait_for(5s), std::future_status::ready);
    std::string caught;
    for (int i = 0; i < 500 && caught.empty(); ++i) {
        try {
            display.Show(Media(), [] {});
        } catch (const std::runtime_error& error) {
            caught = error.what();
        }
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(caught, "window gone");
    // Delivered once: closing afterwards goes through.
    EXPECT_NO_THROW(display.Close(Media(), [] {}));
}

TEST_F(DisplayHandOver, ErrorsOfOpeningAndClosingReachTheirCaller) {
    EXPECT_THROW(display.Open(Media(), [] { throw std::logic_error("no window"); }), std::logic_error);
    EXPECT_THROW(display.Close(Media(), [] { throw std::logic_error("not closed"); }), std::logic_error);
    EXPECT_NO_THROW(display.Show(Media(), [] {}));
}

} // namespace
