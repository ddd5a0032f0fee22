#include "DisplayThread.h"

#include "platform/Platform.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vindrel {

struct DisplayThread::Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::packaged_task<void()>> tasks;
    bool displayChecked = false;

    [[noreturn]] void Serve() {
        for (;;) {
            std::packaged_task<void()> task;
            {
                std::unique_lock<std::mutex> guard(mutex);
                ready.wait(guard, [this] { return !tasks.empty(); });
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            task();
        }
    }
};

DisplayThread& DisplayThread::Instance() {
    // Never destroyed: the thread may still wait on the queue while the process exits.
    static DisplayThread* instance = new DisplayThread();
    return *instance;
}

DisplayThread::Queue& DisplayThread::StartedQueue() {
    static Queue* queue = [] {
        auto* created = new Queue();
        std::thread([created] { created->Serve(); }).detach();
        return created;
    }();
    return *queue;
}

void DisplayThread::Run(std::function<void()> task) {
    Queue& queue = StartedQueue();
    std::future<void> done;
    {
        std::lock_guard<std::mutex> guard(queue.mutex);
        if (!queue.displayChecked) {
            if (!platform::DisplayReachable()) {
                throw std::runtime_error("Vindrel: no display can be reached, the preview window cannot be shown");
            }
            queue.displayChecked = true;
        }
        std::packaged_task<void()> packaged(std::move(task));
        done = packaged.get_future();
        queue.tasks.push_back(std::move(packaged));
    }
    queue.ready.notify_one();
    done.get();
}

} // namespace vindrel
