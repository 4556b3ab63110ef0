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
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    void Post(std::function<void()> task)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_thread.joinable()) {
            m_thread = std::thread([this] { Run(); });
        }
        m_tasks.push_back(std::move(task));
        ++m_posted;
        m_wake.notify_all();
    }

    void Drain()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (std::this_thread::get_id() == m_thread.get_id()) {
            return; // a task draining itself would wait forever
        }
        std::uint64_t target = m_posted;
        m_done.wait(lock, [&] { return m_finished >= target; });
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_stopping || !m_tasks.empty(); });
            if (m_tasks.empty()) {
                return;
            }
            auto task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            task();
            lock.lock();
            ++m_finished;
            m_done.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<std::function<void()>> m_tasks;
    std::uint64_t m_posted = 0;
    std::uint64_t m_finished = 0;
    bool m_stopping = false;
    std::thread m_thread;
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
