// Device changes that the platform reports reach the registry's observers:
// on Wine that is a change of the default device (Wine's own setting of the
// pulse driver's default input). The device list itself stays as it was.
#include "ApiSupport.h"
#include "wine/WineSupport.h"

#include <Quorvex/Sonara/AudioDeviceManager.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Sonara = Quorvex::Sonara;
using Sonara::AudioDeviceManager;

namespace {

class CountingObserver : public Sonara::IAudioDeviceManagerObserver {
public:
    void OnDevicesChanged(const std::vector<Sonara::AudioDeviceInfo>& previous) override
    {
        ++changed;
        previousLists.push_back(previous);
    }
    void OnDeviceAdded(const Sonara::AudioDeviceInfo&) override { ++added; }
    void OnDeviceRemoved(const Sonara::AudioDeviceInfo&) override { ++removed; }

    int changed = 0;
    int added = 0;
    int removed = 0;
    std::vector<std::vector<Sonara::AudioDeviceInfo>> previousLists;
};

const wchar_t* const kPulseDriverKey = L"Software\\Wine\\Drivers\\winepulse.drv";

bool SetDefaultInput(const wchar_t* source)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kPulseDriverKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        return false;
    }
    LSTATUS status;
    if (source != nullptr) {
        const std::wstring value(source);
        status = RegSetValueExW(key, L"DefaultInput", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    } else {
        status = RegDeleteValueW(key, L"DefaultInput");
    }
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

} // namespace

TEST(ApiListener, ADefaultDeviceChangeIsOneReEnumeration)
{
    if (!WineTest::RunningOnWine()) {
        GTEST_SKIP() << "the default input is changed through Wine's pulse driver setting";
    }
    auto& manager = AudioDeviceManager::Instance();
    CountingObserver observer;
    manager.RegisterEventHandler(&observer);
    ApiTest::PumpFor(0.5); // nothing pending from before
    observer = CountingObserver();
    const auto before = manager.GetDevices();

    ASSERT_TRUE(SetDefaultInput(L"rampsink.monitor"));
    const bool seen = ApiTest::PumpUntil([&] { return observer.changed > 0; }, 10.0);
    // Notifications that come close together make one pass: wait past the
    // listener's tick and see that no second one follows.
    ApiTest::PumpFor(1.0);
    const CountingObserver first = observer;
    SetDefaultInput(nullptr);
    ApiTest::PumpUntil([&] { return observer.changed > first.changed; }, 10.0);
    ApiTest::PumpFor(1.0);
    manager.UnregisterEventHandler(&observer);

    ASSERT_TRUE(seen) << "no OnDevicesChanged within 10 s of the default input's change";
    EXPECT_EQ(first.changed, 1);
    ASSERT_FALSE(first.previousLists.empty());
    EXPECT_EQ(first.previousLists.front(), before);
    EXPECT_EQ(first.added, 0) << "Wine's device list is fixed for the process";
    EXPECT_EQ(first.removed, 0);
    EXPECT_EQ(manager.GetDevices(), before);
    EXPECT_EQ(observer.changed, 2) << "the change back is one more pass";
}
