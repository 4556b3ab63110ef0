// The driver messages of a wave-in device that name the device itself: its
// interface path, given by the machine's description or made distinct.
#include <WinSim/Control.h>
#include <WinSim/WinMM.h>
#include <winsim/mmsystem.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

HWAVEIN ById(UINT id) { return reinterpret_cast<HWAVEIN>(static_cast<UINT_PTR>(id)); }

// The path through the two messages, as a program asks for it; the first
// failing result otherwise.
MMRESULT QueryPath(HWAVEIN device, std::wstring* path)
{
    ULONG bytes = 0;
    MMRESULT result = waveInMessage(device, DRV_QUERYDEVICEINTERFACESIZE, reinterpret_cast<DWORD_PTR>(&bytes), 0);
    if (result != MMSYSERR_NOERROR) {
        return result;
    }
    std::vector<WCHAR> buffer(bytes / sizeof(WCHAR), L'?');
    result = waveInMessage(device, DRV_QUERYDEVICEINTERFACE, reinterpret_cast<DWORD_PTR>(buffer.data()), bytes);
    if (result == MMSYSERR_NOERROR) {
        EXPECT_EQ(L'\0', buffer.back()) << "the size counts the terminator";
        *path = std::wstring(buffer.data());
    }
    return result;
}

TEST(WaveInDeviceInterface, PathsAreTheDescribedOnesOrDistinct)
{
    WinSim::WaveInDeviceConfig named;
    named.productName = L"USB Audio";
    named.interfacePath = L"\\\\?\\USB#VID_0D8C#1";
    WinSim::WaveInDeviceConfig unnamed;
    unnamed.productName = L"USB Audio";
    WinSim::AddWaveInDevice(named);
    WinSim::AddWaveInDevice(unnamed);
    WinSim::AddWaveInDevice(unnamed);

    std::vector<std::wstring> paths(3);
    for (UINT id = 0; id < 3; ++id) {
        ASSERT_EQ(MMSYSERR_NOERROR, QueryPath(ById(id), &paths[id])) << id;
        EXPECT_FALSE(paths[id].empty());
    }
    EXPECT_EQ(named.interfacePath, paths[0]);
    EXPECT_NE(paths[1], paths[2]);
    EXPECT_NE(paths[0], paths[1]);

    // The path goes with the device when another one before it leaves.
    ASSERT_TRUE(WinSim::UnplugWaveInDevice(0));
    std::wstring moved;
    ASSERT_EQ(MMSYSERR_NOERROR, QueryPath(ById(0), &moved));
    EXPECT_EQ(paths[1], moved);
}

TEST(WaveInDeviceInterface, RefusesWhatItCannotAnswer)
{
    WinSim::WaveInDeviceConfig device;
    device.productName = L"USB Audio";
    device.interfacePath = L"\\\\?\\USB#1";
    WinSim::AddWaveInDevice(device);
    ULONG bytes = 0;
    WCHAR small[4] = {};
    struct Case {
        const char* what;
        HWAVEIN device;
        UINT message;
        DWORD_PTR dw1;
        DWORD_PTR dw2;
        MMRESULT expected;
    };
    const Case cases[] = {
        {"no such device", ById(1), DRV_QUERYDEVICEINTERFACESIZE, reinterpret_cast<DWORD_PTR>(&bytes), 0,
         MMSYSERR_BADDEVICEID},
        {"no size out-parameter", ById(0), DRV_QUERYDEVICEINTERFACESIZE, 0, 0, MMSYSERR_INVALPARAM},
        {"a buffer too small", ById(0), DRV_QUERYDEVICEINTERFACE, reinterpret_cast<DWORD_PTR>(small), sizeof small,
         MMSYSERR_INVALPARAM},
        {"another driver message", ById(0), DRV_RESERVED + 1, 0, 0, MMSYSERR_NOTSUPPORTED},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, waveInMessage(c.device, c.message, c.dw1, c.dw2)) << c.what;
    }
    // An injected failure, as a driver without the query gives.
    WinSim::FailCall("waveInMessage", MMSYSERR_NOTSUPPORTED, 1, "0");
    std::wstring path;
    EXPECT_EQ(MMSYSERR_NOTSUPPORTED, QueryPath(ById(0), &path));
    EXPECT_EQ(MMSYSERR_NOERROR, QueryPath(ById(0), &path));
    EXPECT_EQ(device.interfacePath, path);
}

} // namespace
