// The volume controller: its identifier split, the back-end it makes on each
// path, the translation of the back-end's results and exceptions, and its
// trace lines.
#include "Win/Volume/VolumeController.h"

#include "Win/CapturerAudio/CapturerAudio.h"
#include "Win/CapturerAudio/CapturerAudioWASAPI.h"
#include "Win/CapturerAudio/CapturerAudioWaveform.h"

#include "common/ComScope.h"
#include "common/LogCapture.h"
#include "common/Machines.h"

#include <WinSim/Control.h>
#include <WinSim/CoreAudio.h>
#include <WinSim/System.h>
#include <WinSim/WinMM.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using Quorvex::Sonara::CCapturerAudioWASAPI;
using Quorvex::Sonara::CCapturerAudioWaveform;
using Quorvex::Sonara::DeviceAddress;
using Quorvex::Sonara::IAudioVolume;
using Quorvex::Sonara::SplitDeviceId;
using Quorvex::Sonara::VolumeController;
using testsupport::LogCapture;
using testsupport::ScopedVerbosity;
using testsupport::UseLegacyPath;

namespace {

// A volume side that answers as told and writes down what it was asked.
struct FakeState {
    bool succeed = true;
    float stored = 0.7f; // what a getter leaves in its out value, also when failing
    std::vector<std::string> calls;
    std::vector<float> levels;
    bool destroyed = false;
};

class FakeVolume : public IAudioVolume {
public:
    explicit FakeVolume(FakeState* state) : m_state(state) {}
    ~FakeVolume() override { m_state->destroyed = true; }

    bool SetMasterVolume(float level) override { return Set("SetMasterVolume", level); }
    bool SetSystemVolume(float level) override { return Set("SetSystemVolume", level); }
    bool GetMasterVolume(float* level) override { return Get("GetMasterVolume", level); }
    bool GetSystemVolume(float* level) override { return Get("GetSystemVolume", level); }
    bool GetPeakValue(float* level) override { return Get("GetPeakValue", level); }

private:
    bool Set(const char* call, float level)
    {
        m_state->calls.push_back(call);
        m_state->levels.push_back(level);
        return m_state->succeed;
    }
    bool Get(const char* call, float* level)
    {
        m_state->calls.push_back(call);
        *level = m_state->stored;
        return m_state->succeed;
    }

    FakeState* m_state;
};

struct Operation {
    const char* slot;
    std::function<float(VolumeController&)> run; // a setter gives 0
    bool getter;
    const char* failureLine;
};

const std::vector<Operation>& Operations()
{
    static const std::vector<Operation> operations = {
        {"GetMasterVolume", [](VolumeController& c) { return c.GetMasterVolume(); }, true, "Error get volume"},
        {"GetSystemVolume", [](VolumeController& c) { return c.GetSystemVolume(); }, true, "Error get volume"},
        {"GetPeakValue", [](VolumeController& c) { return c.GetPeakValue(); }, true, "Error get peak value"},
        {"SetMasterVolume",
         [](VolumeController& c) {
             c.SetMasterVolume(1.5f);
             return 0.0f;
         },
         false, "Error set volume"},
        {"SetSystemVolume",
         [](VolumeController& c) {
             c.SetSystemVolume(1.5f);
             return 0.0f;
         },
         false, "Error set volume"},
    };
    return operations;
}

} // namespace

TEST(VolumeController, IdentifierSplitsIntoDeviceAndItem)
{
    struct Case {
        long long id;
        unsigned device;
        unsigned item;
    };
    for (const Case& c : {Case{131075, 2, 3}, Case{-1, 0xFFFF, 0xFFFF}, Case{0, 0, 0}, Case{0x12345678, 0x1234, 0x5678},
                          Case{0x7FFF0000FFFFLL, 0, 0xFFFF}}) {
        const DeviceAddress address = SplitDeviceId(c.id);
        EXPECT_EQ(c.device, address.device) << c.id;
        EXPECT_EQ(c.item, address.item) << c.id;
    }
}

TEST(VolumeController, EachOperationCallsItsSlotAndPassesResultsOn)
{
    for (const Operation& op : Operations()) {
        SCOPED_TRACE(op.slot);
        FakeState state;
        VolumeController controller(std::unique_ptr<IAudioVolume>(new FakeVolume(&state)));
        ScopedVerbosity verbose(10);
        LogCapture log;
        const float result = op.run(controller);
        EXPECT_EQ(std::vector<std::string>{op.slot}, state.calls);
        if (op.getter) {
            EXPECT_EQ(0.7f, result);
        } else {
            EXPECT_EQ(std::vector<float>{1.5f}, state.levels) << "the level is handed on unchecked";
        }
        EXPECT_TRUE(log.Lines().empty());
    }
}

TEST(VolumeController, FailingSlotGivesMinusOneAndItsTraceLine)
{
    for (int verbosity : {9, 10}) {
        for (const Operation& op : Operations()) {
            SCOPED_TRACE(testing::Message() << op.slot << " at verbosity " << verbosity);
            FakeState state;
            state.succeed = false;
            VolumeController controller(std::unique_ptr<IAudioVolume>(new FakeVolume(&state)));
            ScopedVerbosity level(verbosity);
            LogCapture log;
            const float result = op.run(controller);
            if (op.getter) {
                EXPECT_EQ(-1.0f, result) << "whatever the slot stored";
            }
            const std::vector<std::string> expected =
                verbosity >= 10 ? std::vector<std::string>{op.failureLine} : std::vector<std::string>{};
            EXPECT_EQ(expected, log.Texts(google::GLOG_INFO));
        }
    }
}

TEST(VolumeController, OwnsItsBackEnd)
{
    FakeState state;
    {
        VolumeController controller(std::unique_ptr<IAudioVolume>(new FakeVolume(&state)));
        EXPECT_FALSE(state.destroyed);
    }
    EXPECT_TRUE(state.destroyed);
    EXPECT_THROW(VolumeController(std::unique_ptr<IAudioVolume>()), std::logic_error);
}

// A refused device throws the controller's own exception, never the
// back-end's.
TEST(VolumeController, RefusedDeviceThrowsInitException)
{
    TestSupport::ComScope com;
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy path" : "Core Audio path");
        WinSim::Reset();
        if (legacy) {
            UseLegacyPath();
        }
        bool caughtOwn = false;
        try {
            VolumeController controller(0x00000001); // nothing to open on an empty machine
        } catch (const CCapturerAudioWASAPI::Exception&) {
            ADD_FAILURE() << "the back-end's exception passed through";
        } catch (const CCapturerAudioWaveform::Exception&) {
            ADD_FAILURE() << "the back-end's exception passed through";
        } catch (const VolumeController::InitException& error) {
            caughtOwn = true;
            EXPECT_NE(nullptr, dynamic_cast<const VolumeController::Exception*>(&error));
            EXPECT_NE(nullptr, dynamic_cast<const Quorvex::Exception*>(&error));
        }
        EXPECT_TRUE(caughtOwn);
        EXPECT_EQ(0, WinSim::LiveComObjects());
    }
}

// The wave-in back-end of a controller never opens its device, so its
// volume side has nothing to reach.
TEST(VolumeController, WaveInBackEndReadsNothingAndSetsNothing)
{
    UseLegacyPath();
    WinSim::WaveInBuilder(L"HD Audio").Source(L"Microphone").Source(L"Line In").Add();
    const std::uint32_t fader = WinSim::ControlId(0, WinSim::LineId(0, 0, 1u), MIXERCONTROL_CONTROLTYPE_VOLUME);
    ASSERT_NE(0u, fader);
    const std::vector<std::uint32_t> before = WinSim::ControlValues(0, fader);

    VolumeController controller(1); // device 0, item 1
    ScopedVerbosity verbose(30);
    {
        LogCapture log;
        EXPECT_EQ(-1.0f, controller.GetMasterVolume());
        EXPECT_EQ(-1.0f, controller.GetSystemVolume());
        EXPECT_EQ(2, log.Count(google::GLOG_INFO, "Error get volume"));
    }
    {
        // The back-end claims no success for a volume it could not set.
        LogCapture log;
        controller.SetMasterVolume(0.5f);
        controller.SetSystemVolume(0.5f);
        EXPECT_EQ((std::vector<std::string>{"Error set volume", "Error set volume"}), log.Texts(google::GLOG_INFO));
        EXPECT_EQ(before, WinSim::ControlValues(0, fader));
    }
    {
        LogCapture log;
        EXPECT_EQ(-1.0f, controller.GetPeakValue());
        EXPECT_EQ((std::vector<std::string>{"Not exist implementation for this capture method",
                                            "Error get peak value"}),
                  log.Texts(google::GLOG_INFO));
    }
    EXPECT_EQ(0, WinSim::OpenWaveInHandles(0));
}
