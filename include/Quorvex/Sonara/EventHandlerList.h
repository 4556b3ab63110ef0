/// @file
/// A list of event handlers (observers) that a publisher notifies in
/// registration order. The list holds plain pointers and owns nothing; its
/// contract for unregistration is above EventHandlerList.
#pragma once

#include <Quorvex/Sonara/Export.h>
#include <Quorvex/Sonara/IAudioDeviceManagerObserver.h>

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace Quorvex {
namespace Core {

/// Registration side of a publisher of events for `Handler`.
template <class Handler>
class EventPublisher {
public:
    /// No handlers.
    EventPublisher() {}
    /// Copies no handlers: a copy is a publisher of its own.
    EventPublisher(const EventPublisher&) {}
    /// Keeps this publisher's handlers.
    EventPublisher& operator=(const EventPublisher&) { return *this; }

    /// Adds a handler to be told of events.
    virtual void RegisterEventHandler(Handler* handler) = 0;
    /// Removes a handler; it is told of no event after this returns.
    virtual void UnregisterEventHandler(Handler* handler) = 0;
    /// Owns no handler.
    virtual ~EventPublisher() {}
};

/// Calls every handler directly, on the notifying thread, before the
/// notification returns.
class SyncExecutePolicy {
public:
    template <class Call>
    /// Runs `call` at once, on this thread.
    void Execute(Call&& call) const
    {
        std::forward<Call>(call)();
    }
};

/// The list's contract, for observers and for whoever unregisters them:
/// - Registration and unregistration are safe from any thread, also from
///   inside an observer's call.
/// - Once UnregisterEventHandler(h) has returned, the list never calls `h`
///   again (until it is registered anew), not even later in a pass that is
///   running: the caller may destroy `h` straight away.
/// - UnregisterEventHandler(h) waits while another thread is inside a call
///   of `h`. Called on the thread of that call (from inside `h`, or from
///   anything `h` calls) it does not wait for it. So never unregister an
///   observer while holding a lock that its calls take.
/// - An observer registered during a pass is first called in the next one.
template <class Handler, class ExecutePolicy>
class EventHandlerList : public virtual EventPublisher<Handler> {
public:
    EventHandlerList() {}
    ~EventHandlerList() override {}

    /// Appends `handler` unless it is null or already registered.
    void RegisterEventHandler(Handler* handler) override
    {
        if (handler == nullptr) {
            return;
        }
        std::lock_guard<std::recursive_mutex> lock(m_listMutex);
        if (std::find(m_handlers.begin(), m_handlers.end(), handler) == m_handlers.end()) {
            m_handlers.push_back(handler);
        }
    }

    /// Removes `handler`, keeping the order of the others, then waits until
    /// no other thread is inside a call of it.
    void UnregisterEventHandler(Handler* handler) override
    {
        if (handler == nullptr) {
            return;
        }
        std::unique_lock<std::recursive_mutex> lock(m_listMutex);
        m_handlers.erase(std::remove(m_handlers.begin(), m_handlers.end(), handler), m_handlers.end());
        const std::thread::id self = std::this_thread::get_id();
        m_callEnded.wait(lock, [&] {
            return std::none_of(m_calls.begin(), m_calls.end(),
                                [&](const Call& call) { return call.handler == handler && call.thread != self; });
        });
    }

protected:
    /// One notification pass: calls `operation` with `args` on each handler
    /// registered when the pass began and still registered when its turn
    /// comes, in registration order. Passes from different threads do not
    /// interleave; a handler may start a nested pass on the same thread. An
    /// exception from a handler ends the pass and reaches the caller.
    template <class... Params, class... Args>
    void NotifyHandlers(void (Handler::*operation)(Params...), Args&&... args)
    {
        std::vector<Handler*> snapshot;
        {
            std::lock_guard<std::recursive_mutex> lock(m_listMutex);
            snapshot = m_handlers;
        }
        std::lock_guard<std::recursive_mutex> pass(m_executeMutex);
        for (Handler* handler : snapshot) {
            if (!BeginCall(handler)) {
                continue;
            }
            CallScope scope(*this, handler);
            m_policy.Execute([&] { (handler->*operation)(args...); });
        }
    }

private:
    /// A call of `handler` in progress on `thread`.
    struct Call {
        Handler* handler;
        std::thread::id thread;
    };

    /// Ends the call begun by BeginCall, also when the handler throws.
    class CallScope {
    public:
        CallScope(EventHandlerList& list, Handler* handler) : m_list(list), m_handler(handler) {}
        ~CallScope() { m_list.EndCall(m_handler); }
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;

    private:
        EventHandlerList& m_list;
        Handler* m_handler;
    };

    /// Records a call of `handler` on this thread, unless it was
    /// unregistered meanwhile.
    bool BeginCall(Handler* handler)
    {
        std::lock_guard<std::recursive_mutex> lock(m_listMutex);
        if (std::find(m_handlers.begin(), m_handlers.end(), handler) == m_handlers.end()) {
            return false;
        }
        m_calls.push_back(Call{handler, std::this_thread::get_id()});
        return true;
    }

    void EndCall(Handler* handler)
    {
        {
            std::lock_guard<std::recursive_mutex> lock(m_listMutex);
            const std::thread::id self = std::this_thread::get_id();
            // The innermost call of a nested pass is the last one recorded.
            for (auto call = m_calls.rbegin(); call != m_calls.rend(); ++call) {
                if (call->handler == handler && call->thread == self) {
                    m_calls.erase(std::next(call).base());
                    break;
                }
            }
        }
        m_callEnded.notify_all();
    }

    std::vector<Handler*> m_handlers;
    std::recursive_mutex m_listMutex;
    std::recursive_mutex m_executeMutex;
    ExecutePolicy m_policy;
    /// Calls in progress, guarded by m_listMutex; unregistration waits on
    /// m_callEnded for those of other threads.
    std::vector<Call> m_calls;
    std::condition_variable_any m_callEnded;
};

/// The instances for the device manager's observers live in the library.
extern template class SONARA_API EventPublisher<Sonara::IAudioDeviceManagerObserver>;
extern template class SONARA_API EventHandlerList<Sonara::IAudioDeviceManagerObserver, SyncExecutePolicy>;

} // namespace Core
} // namespace Quorvex
