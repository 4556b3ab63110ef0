// The COM class registry behind CoCreateInstance.
#include "Runtime.h"

#include <utility>
#include <vector>

namespace winsim {
namespace {

// Maps class IDs to factories in one list built on first use, which registration and lookup both
// scan under the machine's lock. No reset hook is registered here, so classes stay registered
// across a Reset().
std::vector<std::pair<CLSID, ClassFactory>>& Classes()
{
    static std::vector<std::pair<CLSID, ClassFactory>> classes;
    return classes;
}

} // namespace

void RegisterComClass(const CLSID& clsid, ClassFactory factory)
{
    std::lock_guard<std::recursive_mutex> lock(MachineMutex());
    for (auto& entry : Classes()) {
        if (entry.first == clsid) {
            // Registering an ID again replaces its factory, keeping one entry per ID.
            entry.second = std::move(factory);
            return;
        }
    }
    Classes().emplace_back(clsid, std::move(factory));
}

bool FindComClass(const CLSID& clsid, ClassFactory* factory)
{
    std::lock_guard<std::recursive_mutex> lock(MachineMutex());
    for (auto& entry : Classes()) {
        if (entry.first == clsid) {
            *factory = entry.second;
            return true;
        }
    }
    return false;
}

} // namespace winsim
