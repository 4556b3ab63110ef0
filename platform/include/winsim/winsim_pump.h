// Not part of the Windows API: how a thread's message queue tells an event
// loop that messages wait. On Windows the thread's event dispatcher waits on
// the queue itself; here the host's event loop installs a wake callback and
// runs a PeekMessageW / DispatchMessageW pass when it is called.
#pragma once

#include <functional>

namespace winsim {

// Installs `wake` for the calling thread's message queue (an empty function
// removes it). `wake` is called on the posting thread, after each message
// posted or sent to that queue, and at once when messages already wait; it
// must only schedule work (never retrieve messages itself, never call back
// into this function). When this function returns, no call of the previous
// callback is running or will start.
void SetMessageQueueWake(std::function<void()> wake);

} // namespace winsim
