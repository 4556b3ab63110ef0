// The device enumerator's notification clients and the delivery of each change to them.
#pragma once

#include <winsim/mmdeviceapi.h>

#include <functional>
#include <vector>

namespace winsim {
namespace coreaudio {

// Notification clients (not referenced, as the platform does not).
void RegisterClient(IMMNotificationClient* client);
bool UnregisterClient(IMMNotificationClient* client);
int ClientCount();
std::vector<IMMNotificationClient*> ClientList();
// Delivers one change to every registered client on a platform thread.
void Notify(std::function<void(IMMNotificationClient*)> call);

} // namespace coreaudio
} // namespace winsim
