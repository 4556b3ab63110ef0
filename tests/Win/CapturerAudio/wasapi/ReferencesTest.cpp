// Every platform call the Core Audio back-end makes, made to fail in turn:
// whatever the back-end did with the failure, once it is destroyed it holds
// no COM object, no open process handle and no audio client. The machine has
// a session of another process on the speakers, so that the session walk
// looks at process names, and is swept on both sides of the Windows 7 test
// (before it, the session volume is the audio client's own service): every
// listed call is met somewhere.
#include "WasapiFixture.h"

#include <WinSim/System.h>

namespace wasapitest {
namespace {

const char* const kCalls[] = {
    "CLSIDFromString",
    "CoCreateInstance",
    "IMMDeviceEnumerator::GetDefaultAudioEndpoint",
    "IMMDeviceEnumerator::EnumAudioEndpoints",
    "IMMDeviceCollection::Item",
    "IMMDevice::Activate",
    "IMMDevice::Activate(IAudioClient)",
    "IMMDevice::Activate(IAudioEndpointVolume)",
    "IMMDevice::Activate(IAudioSessionManager2)",
    "IMMDevice::OpenPropertyStore",
    "IPropertyStore::GetValue",
    "IAudioClient::IsFormatSupported",
    "IAudioClient::Initialize",
    "IAudioClient::GetBufferSize",
    "IAudioClient::GetService",
    "IAudioClient::GetService(IAudioCaptureClient)",
    "IAudioClient::GetService(IAudioClock)",
    "IAudioClient::GetService(IAudioRenderClient)",
    "IAudioClient::GetService(ISimpleAudioVolume)",
    "IAudioClient::Start",
    "IAudioClient::Stop",
    "IAudioClient::Reset",
    "IAudioCaptureClient::GetBuffer",
    "IAudioCaptureClient::ReleaseBuffer",
    "IAudioCaptureClient::GetNextPacketSize",
    "IAudioRenderClient::GetBuffer",
    "IAudioRenderClient::ReleaseBuffer",
    "IAudioClock::GetPosition",
    "IAudioClock::GetFrequency",
    "IAudioEndpointVolume::GetMasterVolumeLevelScalar",
    "IAudioEndpointVolume::SetMasterVolumeLevelScalar",
    "IAudioSessionManager2::GetSessionEnumerator",
    "IAudioSessionEnumerator::GetCount",
    "IAudioSessionEnumerator::GetSession",
    "IAudioSessionControl::GetState",
    "IAudioSessionControl2::GetProcessId",
    "IAudioSessionControl2::GetSessionInstanceIdentifier",
    "IAudioSessionControl2::IsSystemSoundsSession",
    "ISimpleAudioVolume::SetMasterVolume",
    "ISimpleAudioVolume::GetMasterVolume",
    "IAudioMeterInformation::GetPeakValue",
    "OpenProcess",
    "EnumProcessModules",
    "GetModuleBaseNameW",
    "VerifyVersionInfoW",
};

// Everything a reader and a volume controller ask of a back-end.
void Exercise(CCapturerAudioWASAPI& backend)
{
    float level = 0.0f;
    backend.GetPeakValue(&level);
    backend.SetMasterVolume(0.5f);
    backend.GetMasterVolume(&level);
    backend.SetSystemVolume(0.5f);
    backend.GetSystemVolume(&level);

    if (backend.Start(kStereo, 48000, 16) == Ok) {
        WaitForPacket(backend, std::chrono::milliseconds(40));
    }
    for (int i = 0; i < 3; ++i) {
        CapturerAudio::IAudio* block = nullptr;
        std::uint64_t time = 0;
        backend.Read(&block, &time);
        const Block held(block); // none when the stream had no packet
    }
    backend.GetDevicePosition();
    backend.Pause();
    backend.Resume();
    backend.Stop();
    backend.SetMasterVolume(0.6f);
}

TEST(BackendReferences, NoneOutstandingAfterAnyFailedCall)
{
    const std::uint16_t items[] = {kLoopbackItem, kMicItem};
    for (const char* call : kCalls) {
        int taken = 0;
        for (bool beforeWindows7 : {false, true}) {
            for (std::uint16_t item : items) {
                for (bool failFromConstruction : {false, true}) {
                    SCOPED_TRACE(testing::Message()
                                 << call << ", item " << item << (failFromConstruction ? ", from construction" : "")
                                 << (beforeWindows7 ? ", Windows Vista" : ""));
                    WinSim::Reset();
                    AddStandardEndpoints();
                    if (beforeWindows7) {
                        WinSim::SetOsVersion(6, 0, 6002, 2, 2);
                    }
                    WinSim::SessionConfig other;
                    other.pid = WinSim::CurrentProcessId() + 1;
                    other.instanceId = L"{0.0.0.00000000}.{speakers-1}|\\Device\\HarddiskVolume2\\Apps\\player.exe"
                                       L"%b{00000000-0000-0000-0000-000000000000}";
                    WinSim::AddSession(kSpeakers, other);
                    {
                        TestSupport::ComScope com;
                        const int handles = WinSim::OpenHandles();
                        if (failFromConstruction) {
                            WinSim::FailCall(call, E_FAIL, -1);
                        }
                        try {
                            Backend backend = MakeBackend(item);
                            WinSim::FailCall(call, E_FAIL, -1);
                            Exercise(*backend);
                            // The destructor runs into the failure as well.
                        } catch (const CCapturerAudioWASAPI::InitException&) {
                            EXPECT_TRUE(failFromConstruction);
                        }
                        taken += WinSim::FaultsTaken(call);
                        WinSim::ClearFailures();
                        EXPECT_EQ(0, WinSim::LiveComObjects());
                        EXPECT_EQ(handles, WinSim::OpenHandles());
                        EXPECT_EQ(0, WinSim::InitializedClients(kSpeakers));
                        EXPECT_EQ(0, WinSim::InitializedClients(kMic));
                        EXPECT_EQ(0, WinSim::LiveTaskMemBlocks());
                    }
                }
            }
        }
        EXPECT_GT(taken, 0) << call << " is never called by the back-end";
    }
    // Not every call is met by every case; the count above checks that each
    // one is met by some.
    WinSim::Reset();
}

} // namespace
} // namespace wasapitest
