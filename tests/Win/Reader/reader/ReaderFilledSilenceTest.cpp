// The reader's count of the silence it filled in (GetFilledSilenceUs): the
// time a source brought nothing, and none of the zeros a source delivers.
#include "ReaderFixture.h"

#include "common/ComScope.h"
#include "common/Machines.h"
#include "common/ManagerTestAccess.h"
#include "common/SignalAnalysis.h"

#include <Quorvex/Sonara/AudioDeviceManager.h>

#include <WinSim/Control.h>
#include <WinSim/CoreAudio.h>
#include <WinSim/Signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace readertest;
using namespace std::chrono_literals;
namespace Sonara = Quorvex::Sonara;
using Sonara::AudioDeviceManager;
using testsupport::SteadyChronometer;

namespace {

class ReaderFilledSilence : public testing::Test {
protected:
    testsupport::ManagerScope m_manager;
    TestSupport::ComScope m_com;
    std::shared_ptr<SteadyChronometer> m_clock = std::make_shared<SteadyChronometer>();
};

TEST_F(ReaderFilledSilence, CountsWhatWasFilledInAndNotWhatTheSourceDelivered)
{
    const struct {
        const char* what;
        bool loopback;         // record the system sound, with nothing playing: nothing comes
        WinSim::Signal signal; // what the microphone hears
        bool filled;           // the whole recording is filled in, or none of it
    } cases[] = {
        {"system sound, nothing playing", true, WinSim::Signal::Silence(), true},
        {"a microphone hearing nothing", false, WinSim::Signal::Silence(), false},
        {"a microphone hearing a sine", false, WinSim::Signal::Sine(440.0, 0.3), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AudioDeviceManager::Uninitialize();
        WinSim::Reset();
        WinSim::AddRenderEndpoint("{0.0.0.00000000}.{speakers}").Name(L"Speakers").Playing(false);
        WinSim::AddCaptureEndpoint("{0.0.1.00000000}.{mic-1}").Name(L"Microphone").Signal(c.signal);
        AudioDeviceInfo source;
        for (const AudioDeviceInfo& device : AudioDeviceManager::Instance().GetInputs()) {
            if (device.IsLoopback() == c.loopback && !device.IsWaveOutMix()) {
                source = device;
            }
        }
        ASSERT_FALSE(source.IsNull());
        auto reader = AudioDeviceManager::Instance().CreateReader(source, Sonara::Stereo48000, m_clock);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(0, reader->GetFilledSilenceUs());
        reader->Start();
        double readMs = 0.0;
        std::vector<std::int16_t> samples;
        while (readMs < 2500.0) {
            Block block = reader->Read();
            ASSERT_NE(block, nullptr);
            readMs += block->GetFrameCount() * 1000.0 / block->GetSampleRate();
            const std::vector<std::int16_t> more = SamplesOf(block);
            samples.insert(samples.end(), more.begin(), more.end());
        }
        const double filledMs = static_cast<double>(reader->GetFilledSilenceUs()) / 1000.0;
        reader->Stop();
        // Both silent: only the count tells filled from delivered.
        if (c.signal.IsSilent()) {
            EXPECT_TRUE(testsupport::IsSilent(samples));
        }
        if (c.filled) {
            // What was read, and at most what was queued after it (a round).
            EXPECT_GE(filledMs, readMs - 1.0);
            EXPECT_LE(filledMs, readMs + 1000.0);
        } else {
            EXPECT_EQ(0.0, filledMs);
        }
        // Counted since the reader was made: a stop does not take it back.
        EXPECT_EQ(filledMs, static_cast<double>(reader->GetFilledSilenceUs()) / 1000.0);
    }
}

} // namespace
