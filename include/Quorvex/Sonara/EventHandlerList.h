// A list of event handlers (observers) that a publisher notifies in
// registration order. The list holds plain pointers and owns nothing.
#pragma once

#include <Quorvex/Sonara/Export.h>
#include <Quorvex/Sonara/IAudioDeviceManagerObserver.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace Quorvex {
namespace Core {

// Registration side of a publisher of events for `Handler`.
template <class Handler>
class EventPublisher {
public:
    EventPublisher() {}
    EventPublisher(const EventPublisher&) {}
    EventPublisher& operator=(const EventPublisher&) { return *this; }

    virtual void RegisterEventHandler(Handler* handler) = 0;
    virtual void UnregisterEventHandler(Handler* handler) = 0;
    virtual ~EventPublisher() {}
};

// Calls every handler directly, on the notifying thread, before the
// notification returns.
class SyncExecutePolicy {
public:
    template <class Call>
    void Execute(Call&& call) const
    {
        std::forward<Call>(call)();
    }
};

template <class Handler, class ExecutePolicy>
class EventHandlerList : public virtual EventPublisher<Handler> {
public:
    EventHandlerList() {}
    ~EventHandlerList() override {}

    // Appends `handler` unless it is null or already registered.
    void RegisterEventHandler(Handler* handler) override
    {
        if (handler == nullptr) {
            return;
        }
        std::lock_guard<std::recursive_mutex> lock(listMutex);
        if (std::find(handlers.begin(), handlers.end(), handler) == handlers.end()) {
            handlers.push_back(handler);
        }
    }

    // Removes `handler`, keeping the order of the others. Does not wait for a
    // pass running on another thread.
    void UnregisterEventHandler(Handler* handler) override
    {
        if (handler == nullptr) {
            return;
        }
        std::lock_guard<std::recursive_mutex> lock(listMutex);
        handlers.erase(std::remove(handlers.begin(), handlers.end(), handler), handlers.end());
    }

protected:
    // One notification pass: calls `operation` with `args` on each handler
    // registered when the pass began, in registration order. Handlers may
    // register and unregister meanwhile; that shows from the next pass on.
    // Passes from different threads do not interleave; a handler may start a
    // nested pass on the same thread. An exception from a handler ends the
    // pass and reaches the caller.
    template <class... Params, class... Args>
    void NotifyHandlers(void (Handler::*operation)(Params...), Args&&... args)
    {
        std::vector<Handler*> snapshot;
        {
            std::lock_guard<std::recursive_mutex> lock(listMutex);
            snapshot = handlers;
        }
        std::lock_guard<std::recursive_mutex> pass(executeMutex);
        for (Handler* handler : snapshot) {
            policy.Execute([&] { (handler->*operation)(args...); });
        }
    }

private:
    std::vector<Handler*> handlers;
    std::recursive_mutex listMutex;
    std::recursive_mutex executeMutex;
    ExecutePolicy policy;
};

// The instances for the device manager's observers live in the library.
extern template class SONARA_API EventPublisher<Sonara::IAudioDeviceManagerObserver>;
extern template class SONARA_API EventHandlerList<Sonara::IAudioDeviceManagerObserver, SyncExecutePolicy>;

} // namespace Core
} // namespace Quorvex
