// The capture thread's cadence: the short blocks of the low-latency option
// on both platform paths against the usual ones, and the multimedia
// scheduling class the capture thread joins for its mode. (A Read woken by
// the block it waits for: ReaderThreadsTest.)
#include "ReaderFixture.h"

#include "common/ComScope.h"
#include "common/LogCapture.h"
#include "common/Machines.h"
#include "common/ManagerTestAccess.h"

#include "Win/CapturerAudio/CapturerAudioWASAPI.h"

#include <Quorvex/Sonara/AudioDeviceManager.h>

#include <WinSim/Control.h>
#include <WinSim/CoreAudio.h>
#include <WinSim/System.h>
#include <WinSim/WinMM.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

using namespace readertest;
using namespace std::chrono_literals;
namespace Sonara = Quorvex::Sonara;
using Sonara::AudioDeviceManager;

namespace {

class ReaderCadence : public testing::Test {
protected:
    // A fresh machine whose microphone plays a sine, on the Core Audio path
    // or on the legacy one; the microphone's input.
    static AudioDeviceInfo FreshMicrophone(bool legacy)
    {
        AudioDeviceManager::Uninitialize();
        WinSim::Reset();
        if (!legacy) {
            testsupport::AddMicrophone()
                .Format(WinSim::AudioFormat::Float(48000, 2))
                .Signal(WinSim::Signal::Sine(440.0, 0.5));
            return AudioDeviceManager::Instance().FindDeviceByUid(testsupport::kMic);
        }
        testsupport::UseLegacyPath();
        WinSim::WaveInBuilder(L"USB Audio")
            .Source(L"Microphone", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, WinSim::Signal::Sine(440.0, 0.5))
            .Add();
        for (const AudioDeviceInfo& input : AudioDeviceManager::Instance().GetInputs()) {
            if (!input.IsLoopback() && !input.IsWaveOutMix()) {
                return input;
            }
        }
        return AudioDeviceInfo::nullDevice;
    }

    static Sonara::AudioReaderOptions Options(bool lowLatency)
    {
        Sonara::AudioReaderOptions options;
        options.lowLatency = lowLatency;
        return options;
    }

    // The milliseconds of each block read for `duration`.
    static std::vector<double> BlockLengths(AudioReader& reader, std::chrono::milliseconds duration)
    {
        std::vector<double> lengths;
        const auto begun = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - begun < duration) {
            const Block block = reader.Read();
            if (!block) {
                ADD_FAILURE() << "no block";
                break;
            }
            lengths.push_back(block->GetFrameCount() * 1000.0 / block->GetSampleRate());
        }
        return lengths;
    }

    static double Median(std::vector<double> values)
    {
        if (values.empty()) {
            return 0.0;
        }
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

    testsupport::ManagerScope m_manager;
    TestSupport::ComScope m_com;
    std::shared_ptr<testsupport::SteadyChronometer> m_clock = std::make_shared<testsupport::SteadyChronometer>();
};

} // namespace

// With the option, blocks come about every device period (Core Audio, woken
// by the stream's event) or every short wave-in buffer; without it, blocks
// of about 200 ms (Core Audio) or of the usual half-second buffers, as before.
TEST_F(ReaderCadence, LowLatencyBlocksFollowTheDevicePeriodOnBothPaths)
{
    struct Case {
        const char* what;
        bool legacy;
        bool lowLatency;
        double shortestMedianMs;
        double longestMedianMs;
    };
    const Case cases[] = {
        {"Core Audio, usual", false, false, 150.0, 260.0},
        {"Core Audio, low latency", false, true, 9.0, 21.0},
        {"wave-in, usual", true, false, 400.0, 600.0},
        {"wave-in, low latency", true, true, 19.0, 41.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const AudioDeviceInfo device = FreshMicrophone(c.legacy);
        ASSERT_FALSE(device.IsNull());
        auto reader =
            AudioDeviceManager::Instance().CreateReader(device, c.legacy ? Sonara::Stereo44100 : Sonara::Stereo48000,
                                                        m_clock, Options(c.lowLatency));
        ASSERT_NE(reader, nullptr);
        reader->Start();
        const std::vector<double> lengths = BlockLengths(*reader, c.legacy ? 2500ms : 1500ms);
        reader->Stop();
        ASSERT_GE(lengths.size(), 3u);
        // The first blocks may hold what the device had before the first round.
        const std::vector<double> steady(lengths.begin() + 2, lengths.end());
        const double median = Median(steady);
        EXPECT_GE(median, c.shortestMedianMs);
        EXPECT_LE(median, c.longestMedianMs);
        if (!c.legacy) {
            auto* backEnd =
                dynamic_cast<Sonara::CCapturerAudioWASAPI*>(AudioReaderTestAccess::CaptureStateOf(*reader).backEnd);
            ASSERT_NE(backEnd, nullptr);
            EXPECT_EQ(c.lowLatency, backEnd->IsEventDriven());
        }
    }
}

// The capture thread is in the "Audio" class, or "Pro Audio" with the
// option, while it runs, and leaves it when it ends.
TEST_F(ReaderCadence, CaptureThreadJoinsTheSchedulingClassOfItsMode)
{
    for (const bool lowLatency : {false, true}) {
        SCOPED_TRACE(lowLatency ? "low latency" : "usual");
        const AudioDeviceInfo device = FreshMicrophone(false);
        auto reader =
            AudioDeviceManager::Instance().CreateReader(device, Sonara::Stereo48000, m_clock, Options(lowLatency));
        ASSERT_NE(reader, nullptr);
        for (int start = 0; start < 2; ++start) {
            reader->Start();
            ASSERT_TRUE(reader->Read());
            const DWORD thread = GetThreadId(AudioReaderTestAccess::CaptureThreadHandle(*reader));
            ASSERT_NE(0u, thread);
            EXPECT_EQ(std::wstring(lowLatency ? L"Pro Audio" : L"Audio"), WinSim::MmThreadTask(thread).value_or(L""));
            EXPECT_EQ(1, WinSim::MmThreadMembers());
            reader->Stop();
            EXPECT_EQ(0, WinSim::MmThreadMembers()) << "the thread left the class as it ended";
        }
    }
}

// The scheduling service refuses: one warning for the reader however often
// it starts, the capture thread keeps the priority it was given, and the
// recording goes on.
TEST_F(ReaderCadence, ACaptureThreadRefusedItsSchedulingClassKeepsItsPriorityAndRecords)
{
    const AudioDeviceInfo device = FreshMicrophone(false);
    auto reader = AudioDeviceManager::Instance().CreateReader(device, Sonara::Stereo48000, m_clock, Options(true));
    ASSERT_NE(reader, nullptr);
    testsupport::LogCapture log;
    WinSim::FailCall("AvSetMmThreadCharacteristicsW", ERROR_ACCESS_DENIED, -1);
    for (int start = 0; start < 2; ++start) {
        reader->Start();
        const std::vector<double> lengths = BlockLengths(*reader, 300ms);
        EXPECT_GE(lengths.size(), 5u);
        const DWORD thread = GetThreadId(AudioReaderTestAccess::CaptureThreadHandle(*reader));
        EXPECT_EQ(THREAD_PRIORITY_ABOVE_NORMAL, WinSim::ThreadPriority(thread).value_or(THREAD_PRIORITY_NORMAL));
        EXPECT_FALSE(WinSim::MmThreadTask(thread).has_value());
        reader->Stop();
    }
    WinSim::ClearFailures();
    int warnings = 0;
    for (const std::string& text : log.Texts(google::GLOG_WARNING)) {
        if (text.find("keeps its priority, joining the \"Pro Audio\" scheduling class failed") != std::string::npos) {
            ++warnings;
        }
    }
    EXPECT_EQ(1, warnings);
    EXPECT_EQ(2, WinSim::FaultsTaken("AvSetMmThreadCharacteristicsW"));
}
