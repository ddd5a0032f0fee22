#include "DisplayThread.h"

#include "NoDisplayError.h"
#include "log/LogLine.h"
#include "platform/Platform.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace vindrel {

namespace {

// How long the library's own thread lets the window handle its events between pictures.
constexpr int kEventWaitMs = 10;

} // namespace

struct DisplayThread::State {
    struct Job {
        Kind kind = Kind::Picture;
        std::function<void()> work;
        std::shared_ptr<std::promise<void>> done; // set when the caller waits for it
    };

    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Job> jobs;
    std::exception_ptr error;                   // raised by work nobody waited for; the next caller gets it
    const vindrel_media_calls* media = nullptr; // set by the first queued work
    bool displayChecked = false;
    bool ownThreadStarted = false;
    bool drainPosted = false;
    bool windowShown = false;
    std::uint64_t shownSinceOpen = 0;
    std::uint64_t droppedSinceOpen = 0;
    std::atomic<std::uint64_t> shown{0};
    std::atomic<std::uint64_t> dropped{0};
};

DisplayThread::DisplayThread() : state(new State()) {}

DisplayThread& DisplayThread::Instance() {
    // Never destroyed: its thread may still wait on the queue while the process exits.
    static DisplayThread* instance = new DisplayThread();
    return *instance;
}

DisplayThread::Counts DisplayThread::Totals() const {
    return {state->shown.load(), state->dropped.load()};
}

void DisplayThread::Open(const vindrel_media_calls& media, std::function<void()> work) {
    Queue(Kind::Open, media, std::move(work));
}

void DisplayThread::Show(const vindrel_media_calls& media, std::function<void()> work) {
    Queue(Kind::Picture, media, std::move(work));
}

void DisplayThread::Close(const vindrel_media_calls& media, std::function<void()> work) {
    Queue(Kind::Close, media, std::move(work));
}

void DisplayThread::Queue(Kind kind, const vindrel_media_calls& media, std::function<void()> work) {
    State& s = *state;
    std::future<void> done;
    platform::WindowHome home = platform::WindowHome::OwnThread;
    bool post = false;
    {
        std::lock_guard<std::mutex> guard(s.mutex);
        if (!s.displayChecked) {
            if (!platform::DisplayReachable()) {
                throw NoDisplayError("Vindrel: no display can be reached, the preview window cannot be shown");
            }
            s.displayChecked = true;
        }
        s.media = &media;
        // A window error goes to the scan's next picture; one that came after the last
        // picture of a scan is not the next scan's business.
        if (kind == Kind::Picture && s.error) {
            std::rethrow_exception(std::exchange(s.error, nullptr));
        }
        if (kind == Kind::Open) {
            s.error = nullptr;
        }
        home = static_cast<platform::WindowHome>(media.window_home(s.ownThreadStarted ? 1 : 0));
        if (home == platform::WindowHome::OwnThread && !s.ownThreadStarted) {
            std::thread([this] { Serve(); }).detach();
            s.ownThreadStarted = true;
        }
        if (kind == Kind::Picture && !s.jobs.empty() && s.jobs.back().kind == Kind::Picture) {
            s.jobs.back().work = std::move(work);
            ++s.droppedSinceOpen;
            ++s.dropped;
        } else {
            State::Job job{kind, std::move(work), nullptr};
            // Only the library's own thread is sure never to wait for the caller.
            if (home == platform::WindowHome::OwnThread && kind != Kind::Picture) {
                job.done = std::make_shared<std::promise<void>>();
                done = job.done->get_future();
            }
            s.jobs.push_back(std::move(job));
        }
        if (home == platform::WindowHome::HostGuiThread && !s.drainPosted) {
            s.drainPosted = true;
            post = true;
        }
    }
    switch (home) {
    case platform::WindowHome::OwnThread:
        s.ready.notify_one();
        if (done.valid()) {
            done.get();
        } else if (kind == Kind::Picture) {
            // The scan may run on a host thread whose own windows wait for it.
            platform::ServeCallerMessages();
        }
        return;
    case platform::WindowHome::HostGuiThread:
        if (post) {
            media.post_to_host_gui(&DisplayThread::DrainPosted);
        }
        return;
    case platform::WindowHome::CallingThread:
        Drain();
        if (kind == Kind::Picture) {
            // The host's loop is blocked in this scan: its windows, and ours, still
            // need their events handled.
            media.process_host_gui_events();
        }
        std::lock_guard<std::mutex> guard(s.mutex);
        if (s.error && kind != Kind::Close) {
            std::rethrow_exception(std::exchange(s.error, nullptr));
        }
        return;
    }
}

void DisplayThread::Drain() {
    // Event handling inside a job may reach a posted drain; the outer one finishes.
    static thread_local bool draining = false;
    if (draining) {
        return;
    }
    draining = true;
    State& s = *Instance().state;
    // Only what is queued now: a scan queueing faster than the window draws must not
    // keep the thread from its events.
    std::size_t batch = 0;
    {
        std::lock_guard<std::mutex> guard(s.mutex);
        batch = s.jobs.size();
    }
    for (; batch > 0; --batch) {
        State::Job job;
        {
            std::lock_guard<std::mutex> guard(s.mutex);
            if (s.jobs.empty()) {
                break;
            }
            job = std::move(s.jobs.front());
            s.jobs.pop_front();
        }
        std::exception_ptr failure;
        try {
            job.work();
        } catch (...) {
            failure = std::current_exception();
        }
        std::uint64_t shownThen = 0;
        std::uint64_t droppedThen = 0;
        {
            std::lock_guard<std::mutex> guard(s.mutex);
            s.windowShown = job.kind != Kind::Close;
            if (job.kind == Kind::Picture && !failure) {
                ++s.shownSinceOpen;
                ++s.shown;
            }
            if (job.kind == Kind::Close) {
                shownThen = std::exchange(s.shownSinceOpen, 0);
                droppedThen = std::exchange(s.droppedSinceOpen, 0);
            }
            if (failure && !job.done) {
                s.error = failure;
            }
        }
        if (job.kind == Kind::Close) {
            VINDREL_LOG("DisplayThread::Close") << "Pictures shown: " << shownThen << " dropped: " << droppedThen;
        }
        if (job.done) {
            if (failure) {
                job.done->set_exception(failure);
            } else {
                job.done->set_value();
            }
        }
    }
    draining = false;
}

void DisplayThread::DrainPosted() {
    Drain();
    State& s = *Instance().state;
    const vindrel_media_calls* media = nullptr;
    {
        std::lock_guard<std::mutex> guard(s.mutex);
        s.drainPosted = !s.jobs.empty();
        if (!s.drainPosted) {
            return;
        }
        media = s.media;
    }
    // Queued behind the host's own events, which get their turn first.
    media->post_to_host_gui(&DisplayThread::DrainPosted);
}

void DisplayThread::Serve() {
    State& s = *state;
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(s.mutex);
            if (!s.windowShown) {
                s.ready.wait(guard, [&s] { return !s.jobs.empty(); });
            }
        }
        Drain();
        bool windowShown = false;
        const vindrel_media_calls* media = nullptr;
        {
            std::lock_guard<std::mutex> guard(s.mutex);
            windowShown = s.windowShown;
            media = s.media;
        }
        if (!windowShown) {
            continue;
        }
        // Between pictures the window stays responsive, however long a decode takes.
        // The wait also ends early when a picture arrives; a back-end that returns at
        // once (its window closed by the user) must not turn this into a busy loop.
        const auto start = std::chrono::steady_clock::now();
        try {
            vindrel_media_failure failure{};
            MediaChecked(media->wait_key(kEventWaitMs, &failure), failure);
        } catch (...) {
            std::lock_guard<std::mutex> guard(s.mutex);
            s.error = std::current_exception();
        }
        const auto rest = std::chrono::milliseconds(kEventWaitMs) - (std::chrono::steady_clock::now() - start);
        std::unique_lock<std::mutex> guard(s.mutex);
        s.ready.wait_for(guard, rest, [&s] { return !s.jobs.empty(); });
    }
}

} // namespace vindrel
