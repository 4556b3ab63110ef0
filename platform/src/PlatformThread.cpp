// The platform's notification thread: tasks handed to it run one after
// another, away from the thread that caused them.
#include "Runtime.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <thread>

namespace winsim {
namespace {

// A single notification thread, as a platform service would run: tasks run
// one after another, away from the thread that caused them.
class PlatformThread {
public:
    ~PlatformThread()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    void Post(std::function<void()> task)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { Run(); });
        }
        tasks_.push_back(std::move(task));
        ++posted_;
        wake_.notify_all();
    }

    void Drain()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (std::this_thread::get_id() == thread_.get_id()) {
            return; // a task draining itself would wait forever
        }
        std::uint64_t target = posted_;
        done_.wait(lock, [&] { return finished_ >= target; });
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) {
                return;
            }
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            lock.lock();
            ++finished_;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<std::function<void()>> tasks_;
    std::uint64_t posted_ = 0;
    std::uint64_t finished_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

PlatformThread& GetPlatformThread()
{
    static PlatformThread thread;
    return thread;
}

} // namespace

void RunOnPlatformThread(std::function<void()> task) { GetPlatformThread().Post(std::move(task)); }

void DrainPlatformThreads() { GetPlatformThread().Drain(); }

} // namespace winsim
