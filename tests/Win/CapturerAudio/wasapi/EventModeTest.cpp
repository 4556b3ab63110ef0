// The back-end's low-latency mode: an event-driven stream whose waits end
// when the platform signals a packet, and what happens when the event
// cannot be had or handed over.
#include "WasapiFixture.h"

#include <algorithm>
#include <chrono>
#include <vector>

using namespace wasapitest;
using testsupport::LogCapture;

namespace {

class EventMode : public testing::Test {
protected:
    void SetUp() override { AddStandardEndpoints(); }

    // Milliseconds each of `count` waits took, every packet read after each.
    static std::vector<double> TimeWaits(CCapturerAudioWASAPI& backend, int count, std::uint32_t timeoutMs)
    {
        std::vector<double> waits;
        for (int i = 0; i < count; ++i) {
            const auto begun = std::chrono::steady_clock::now();
            backend.WaitForPacket(timeoutMs);
            waits.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count());
            while (backend.GetNextPacketSize() != 0) {
                CapturerAudio::IAudio* raw = nullptr;
                EXPECT_EQ(Ok, backend.Read(&raw, nullptr));
                Block block(raw);
            }
        }
        return waits;
    }

    static double Median(std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

    TestSupport::ComScope m_com;
};

} // namespace

// Low latency: the stream is event-driven, and a wait ends with the next
// device period (10 ms), well before its timeout. Without it the stream is
// polled and a wait sleeps its whole time; the mode holds across Stop and
// Start.
TEST_F(EventMode, LowLatencyWaitsEndWithTheDevicePeriod)
{
    for (const bool lowLatency : {true, false}) {
        SCOPED_TRACE(lowLatency ? "low latency" : "usual");
        Backend backend = MakeBackend(kMicItem);
        backend->SetLowLatency(lowLatency);
        for (int start = 0; start < 2; ++start) {
            ASSERT_EQ(Ok, backend->Start(kStereo, 48000, 16));
            EXPECT_EQ(lowLatency, backend->IsEventDriven());
            const std::vector<double> waits = TimeWaits(*backend, 15, 150);
            if (lowLatency) {
                EXPECT_LT(Median(waits), 75.0) << "waits end on the period's signal";
            } else {
                EXPECT_GE(*std::min_element(waits.begin(), waits.end()), 140.0) << "a polled stream sleeps";
            }
            backend->Stop();
        }
    }
}

// The event cannot be made: the stream is polled and records as usual. The
// client refuses it: Start fails with its line; once the platform takes it
// again, the next Start is event-driven.
TEST_F(EventMode, AnEventThatCannotBeHadLeavesAPolledStreamOrARefusedStart)
{
    {
        Backend backend = MakeBackend(kMicItem);
        backend->SetLowLatency(true);
        LogCapture log;
        WinSim::FailCall("CreateEventW", ERROR_NOT_ENOUGH_MEMORY);
        ASSERT_EQ(Ok, backend->Start(kStereo, 48000, 16));
        EXPECT_FALSE(backend->IsEventDriven());
        EXPECT_FALSE(CaptureChannel0(*backend, 4800).empty());
        const std::vector<std::string> errors = log.Texts(google::GLOG_ERROR);
        ASSERT_EQ(1u, errors.size());
        EXPECT_EQ(0u, errors[0].find("Can't create the capture event, the stream is polled")) << errors[0];
        backend->Stop();
    }
    {
        Backend backend = MakeBackend(kMicItem);
        backend->SetLowLatency(true);
        LogCapture log;
        WinSim::FailCall("IAudioClient::SetEventHandle", kFailure);
        EXPECT_EQ(InitializeFailed, backend->Start(kStereo, 48000, 16));
        EXPECT_TRUE(
            log.Contains(google::GLOG_ERROR, "Can't set the capture event of an audio client: " + Hex(kFailure)));
        EXPECT_FALSE(backend->IsEventDriven());
        ASSERT_EQ(Ok, backend->Start(kStereo, 48000, 16));
        EXPECT_TRUE(backend->IsEventDriven());
        EXPECT_FALSE(CaptureChannel0(*backend, 4800).empty());
        backend->Stop();
    }
}
