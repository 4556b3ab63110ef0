// The registry of notification clients and the delivery of changes to them.
#include "coreaudio/Notifications.h"

#include "Runtime.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

namespace winsim {
namespace coreaudio {
namespace {

// Guards the list of notification clients. Held while a change is delivered,
// so that unregistering waits for a delivery in progress.
std::recursive_mutex& ClientMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

std::vector<IMMNotificationClient*>& Clients()
{
    static std::vector<IMMNotificationClient*> clients;
    return clients;
}

// Registrations are numbered, so that a change is told only to the clients
// registered when it happened, whenever the platform thread delivers it.
std::atomic<std::uint64_t> g_registrations{0};

std::vector<std::pair<IMMNotificationClient*, std::uint64_t>>& RegistrationNumbers()
{
    static std::vector<std::pair<IMMNotificationClient*, std::uint64_t>> numbers;
    return numbers;
}

bool RegisteredBy(IMMNotificationClient* client, std::uint64_t registrations)
{
    for (const auto& entry : RegistrationNumbers()) {
        if (entry.first == client) {
            return entry.second <= registrations;
        }
    }
    return false;
}

// The machine's reset forgets every client.
void RegisterReset()
{
    static bool registered = [] {
        OnReset([] {
            std::lock_guard<std::recursive_mutex> lock(ClientMutex());
            Clients().clear();
            RegistrationNumbers().clear();
        });
        return true;
    }();
    (void)registered;
}

const bool g_registered = (RegisterReset(), true);

} // namespace

void RegisterClient(IMMNotificationClient* client)
{
    RegisterReset();
    std::lock_guard<std::recursive_mutex> lock(ClientMutex());
    Clients().push_back(client);
    RegistrationNumbers().emplace_back(client, ++g_registrations);
}

bool UnregisterClient(IMMNotificationClient* client)
{
    std::lock_guard<std::recursive_mutex> lock(ClientMutex());
    auto& list = Clients();
    auto it = std::find(list.begin(), list.end(), client);
    if (it == list.end()) {
        return false;
    }
    list.erase(it);
    auto& numbers = RegistrationNumbers();
    for (auto n = numbers.begin(); n != numbers.end(); ++n) {
        if (n->first == client) {
            numbers.erase(n);
            break;
        }
    }
    return true;
}

std::vector<IMMNotificationClient*> ClientList()
{
    std::lock_guard<std::recursive_mutex> lock(ClientMutex());
    return Clients();
}

int ClientCount()
{
    std::lock_guard<std::recursive_mutex> lock(ClientMutex());
    return static_cast<int>(Clients().size());
}

void Notify(std::function<void(IMMNotificationClient*)> call)
{
    const std::uint64_t registrations = g_registrations.load();
    RunOnPlatformThread([call = std::move(call), registrations] {
        std::lock_guard<std::recursive_mutex> lock(ClientMutex());
        // A copy: a client may unregister itself from its callback.
        auto clients = Clients();
        for (auto* c : clients) {
            auto& live = Clients();
            if (std::find(live.begin(), live.end(), c) != live.end() && RegisteredBy(c, registrations)) {
                call(c);
            }
        }
    });
}

} // namespace coreaudio
} // namespace winsim
