// Two rules of the simulated platform that the back-end's session walk leans
// on: a session answers every query for its simple volume with the same
// object while one is held, and a failure can be injected for one interface
// of a call that hands out several.
#include <WinSim/Control.h>
#include <WinSim/CoreAudio.h>
#include <winsim/audioclient.h>
#include <winsim/audiopolicy.h>
#include <winsim/combaseapi.h>
#include <winsim/endpointvolume.h>
#include <winsim/mmdeviceapi.h>

#include <gtest/gtest.h>

#include "common/ComScope.h"

namespace {

const std::string kSpeakers = "{0.0.0.00000000}.{speakers-1}";

template <class T>
void Release(T*& p)
{
    if (p != nullptr) {
        p->Release();
        p = nullptr;
    }
}

IMMDevice* Speakers()
{
    IMMDeviceEnumerator* enumerator = nullptr;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                     reinterpret_cast<void**>(&enumerator)));
    IMMDevice* device = nullptr;
    if (enumerator != nullptr) {
        EXPECT_EQ(S_OK, enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device));
        enumerator->Release();
    }
    return device;
}

// The simple volume of session `index`, through a fresh session enumerator.
ISimpleAudioVolume* SessionVolumeOf(IMMDevice* device, int index)
{
    IAudioSessionManager2* manager = nullptr;
    EXPECT_EQ(S_OK,
              device->Activate(IID_IAudioSessionManager2, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&manager)));
    IAudioSessionEnumerator* sessions = nullptr;
    IAudioSessionControl* control = nullptr;
    ISimpleAudioVolume* volume = nullptr;
    if (manager != nullptr && SUCCEEDED(manager->GetSessionEnumerator(&sessions)) &&
        SUCCEEDED(sessions->GetSession(index, &control))) {
        EXPECT_EQ(S_OK, control->QueryInterface(IID_ISimpleAudioVolume, reinterpret_cast<void**>(&volume)));
    }
    Release(control);
    Release(sessions);
    Release(manager);
    return volume;
}

TEST(SimSessions, ASessionAnswersWithOneSimpleVolume)
{
    TestSupport::ComScope com;
    WinSim::AddRenderEndpoint(kSpeakers);
    WinSim::SessionConfig other;
    other.pid = 4242;
    other.instanceId = L"player";
    WinSim::AddSession(kSpeakers, other);
    WinSim::SessionConfig another = other;
    another.pid = 4243;
    WinSim::AddSession(kSpeakers, another);

    IMMDevice* device = Speakers();
    ASSERT_NE(nullptr, device);
    ISimpleAudioVolume* first = SessionVolumeOf(device, 0);
    ISimpleAudioVolume* again = SessionVolumeOf(device, 0);
    ISimpleAudioVolume* second = SessionVolumeOf(device, 1);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, again);
    EXPECT_NE(first, second);
    // One object, one volume, two references.
    EXPECT_EQ(S_OK, first->SetMasterVolume(0.25f, nullptr));
    float level = 0.0f;
    EXPECT_EQ(S_OK, again->GetMasterVolume(&level));
    EXPECT_FLOAT_EQ(0.25f, level);
    Release(first);
    EXPECT_EQ(S_OK, again->GetMasterVolume(&level)); // still held once
    Release(again);
    Release(second);

    // After an unplug the old object is not handed out again.
    ISimpleAudioVolume* held = SessionVolumeOf(device, 0);
    WinSim::UnplugEndpoint(kSpeakers);
    WinSim::PlugEndpoint(kSpeakers);
    Release(device);
    device = Speakers();
    ASSERT_NE(nullptr, device);
    ISimpleAudioVolume* fresh = SessionVolumeOf(device, 0);
    ASSERT_NE(nullptr, fresh);
    EXPECT_NE(held, fresh);
    EXPECT_EQ(S_OK, fresh->GetMasterVolume(&level));
    EXPECT_NE(S_OK, held->GetMasterVolume(&level));
    Release(held);
    Release(fresh);
    Release(device);
    EXPECT_EQ(0, WinSim::LiveComObjects());
}

TEST(SimSessions, AFailureCanBeNarrowedToOneInterface)
{
    TestSupport::ComScope com;
    WinSim::AddRenderEndpoint(kSpeakers);
    IMMDevice* device = Speakers();
    ASSERT_NE(nullptr, device);
    WinSim::FailCall("IMMDevice::Activate(IAudioEndpointVolume)", E_ACCESSDENIED);

    IAudioClient* client = nullptr;
    EXPECT_EQ(S_OK, device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client)));
    IAudioEndpointVolume* volume = nullptr;
    EXPECT_EQ(E_ACCESSDENIED,
              device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&volume)));
    EXPECT_EQ(nullptr, volume);
    // Once only, as asked.
    EXPECT_EQ(S_OK, device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&volume)));
    // The plain name still fails every interface.
    WinSim::FailCall("IMMDevice::Activate", E_FAIL);
    IAudioClient* refused = nullptr;
    EXPECT_EQ(E_FAIL, device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&refused)));
    Release(volume);
    Release(client);
    Release(device);
    EXPECT_EQ(0, WinSim::LiveComObjects());
}

} // namespace
