// The period signal of event-driven streams. One thread serves every
// started stream: it sleeps until the nearest period boundary, then sets
// the events that are due. It runs while a stream is registered and ends
// when the last one stops.
#include "coreaudio/PeriodEvents.h"

#include "Runtime.h"

#include <winsim/synchapi.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace winsim {
namespace coreaudio {
namespace {

struct Registration {
    HANDLE event = nullptr;
    LONGLONG origin = 0;
    double period = 0.0;
    std::uint64_t nextIndex = 1;
    std::function<bool()> audible;

    LONGLONG Boundary(std::uint64_t index) const
    {
        return origin + static_cast<LONGLONG>(std::ceil(static_cast<double>(index) * period));
    }
};

struct Ticker {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::uint64_t, Registration> streams;
    std::uint64_t nextId = 1;
    bool running = false;
};

Ticker& TheTicker()
{
    // Never destroyed: a stream may stop while the program exits.
    static Ticker* ticker = new Ticker;
    return *ticker;
}

std::chrono::steady_clock::time_point TimeOfQpc(LONGLONG qpc)
{
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(qpc * 100));
}

void Run()
{
    Ticker& ticker = TheTicker();
    std::unique_lock<std::mutex> lock(ticker.mutex);
    while (!ticker.streams.empty()) {
        LONGLONG nearest = 0;
        bool first = true;
        for (const auto& stream : ticker.streams) {
            const LONGLONG boundary = stream.second.Boundary(stream.second.nextIndex);
            if (first || boundary < nearest) {
                nearest = boundary;
                first = false;
            }
        }
        // Woken early by a stream starting or stopping: look again.
        if (QpcNow() < nearest) {
            ticker.changed.wait_until(lock, TimeOfQpc(nearest));
            continue;
        }
        struct Due {
            HANDLE event;
            std::function<bool()> audible;
        };
        std::vector<Due> due;
        const LONGLONG now = QpcNow();
        for (auto& stream : ticker.streams) {
            Registration& r = stream.second;
            if (r.Boundary(r.nextIndex) > now) {
                continue;
            }
            due.push_back(Due{r.event, r.audible});
            // The periods the thread slept through make one signal.
            const auto passed = static_cast<std::uint64_t>(std::floor(static_cast<double>(now - r.origin) / r.period));
            r.nextIndex = std::max(r.nextIndex, passed) + 1;
        }
        lock.unlock();
        std::vector<HANDLE> signal;
        {
            std::lock_guard<std::recursive_mutex> machine(MachineMutex());
            for (const Due& d : due) {
                if (!d.audible || d.audible()) {
                    signal.push_back(d.event);
                }
            }
        }
        // A stream stopped meanwhile may get one signal more, as a stream
        // stopped just after a period's end does.
        for (HANDLE event : signal) {
            SetEvent(event);
        }
        lock.lock();
    }
    ticker.running = false;
}

} // namespace

std::uint64_t StartPeriodEvents(HANDLE event, LONGLONG origin, double period, std::function<bool()> audible)
{
    Ticker& ticker = TheTicker();
    std::lock_guard<std::mutex> lock(ticker.mutex);
    const std::uint64_t id = ticker.nextId++;
    Registration r;
    r.event = event;
    r.origin = origin;
    r.period = period > 1.0 ? period : 1.0;
    r.audible = std::move(audible);
    const LONGLONG now = QpcNow();
    if (now > origin) {
        r.nextIndex = static_cast<std::uint64_t>(std::floor(static_cast<double>(now - origin) / r.period)) + 1;
    }
    ticker.streams[id] = std::move(r);
    if (!ticker.running) {
        ticker.running = true;
        std::thread(Run).detach();
    }
    ticker.changed.notify_all();
    return id;
}

void StopPeriodEvents(std::uint64_t id)
{
    Ticker& ticker = TheTicker();
    std::lock_guard<std::mutex> lock(ticker.mutex);
    if (ticker.streams.erase(id) != 0) {
        ticker.changed.notify_all();
    }
}

} // namespace coreaudio
} // namespace winsim
