// The back-end's thread rule, broken on purpose: while a stream runs, only
// the thread that started it drives it; a stream call from another thread
// stops the program with the rule. Once the stream stops, the role is free.
#include "WasapiFixture.h"

#include "common/RuleChecks.h"

#include <functional>

namespace wasapitest {
namespace {

constexpr const char* kRule = "Broken rule: a stream is driven by the thread that started it only";

// Runs `call` on a thread of its own and waits for it.
void OnAnotherThread(const std::function<void()>& call)
{
    std::thread other(call);
    other.join();
}

struct StreamCall {
    const char* name;
    std::function<void(CCapturerAudioWASAPI&)> call;
};

// Every call that drives the running stream.
const StreamCall kStreamCalls[] = {
    {"Read",
     [](CCapturerAudioWASAPI& b) {
         CapturerAudio::IAudio* raw = nullptr;
         b.Read(&raw, nullptr);
         Block block(raw); // released, when a packet came
     }},
    {"ReadInto",
     [](CCapturerAudioWASAPI& b) {
         std::uint32_t frames = 0;
         b.ReadInto(nullptr, nullptr, &frames);
     }},
    {"GetNextPacketSize", [](CCapturerAudioWASAPI& b) { b.GetNextPacketSize(); }},
    {"IsStreamLost", [](CCapturerAudioWASAPI& b) { b.IsStreamLost(); }},
    {"WaitForPacket", [](CCapturerAudioWASAPI& b) { b.WaitForPacket(1); }},
    {"Pause", [](CCapturerAudioWASAPI& b) { b.Pause(); }},
    {"Resume", [](CCapturerAudioWASAPI& b) { b.Resume(); }},
    {"Stop", [](CCapturerAudioWASAPI& b) { b.Stop(); }},
};

class StreamRulesDeath : public testing::Test {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        AddStandardEndpoints();
    }

    TestSupport::ComScope m_com;
};

TEST_F(StreamRulesDeath, AStreamCallFromAnotherThreadWhileItRuns)
{
    SONARA_SKIP_WITHOUT_RULE_CHECKS();
    for (const StreamCall& entry : kStreamCalls) {
        SCOPED_TRACE(entry.name);
        Backend backend = MakeBackend(kMicItem);
        // Event-driven, so that WaitForPacket waits on the stream's event.
        backend->SetLowLatency(true);
        ASSERT_EQ(Ok, backend->Start(kStereo, 48000, 16));
        ASSERT_TRUE(backend->IsEventDriven());
        EXPECT_DEATH(OnAnotherThread([&] { entry.call(*backend); }), kRule);
        // The starting thread keeps the rule with the same call.
        entry.call(*backend);
        backend->Stop();
    }
}

TEST_F(StreamRulesDeath, TheRoleIsFreeOnceTheStreamStops)
{
    SONARA_SKIP_WITHOUT_RULE_CHECKS();
    Backend backend = MakeBackend(kMicItem);
    ASSERT_EQ(Ok, backend->Start(kStereo, 48000, 16));
    backend->Stop();

    // Another thread starts and drives the next stream, and stops it.
    OnAnotherThread([&] {
        TestSupport::ComScope com;
        ASSERT_EQ(Ok, backend->Start(kStereo, 48000, 16));
        EXPECT_FALSE(CaptureChannel0(*backend, 480).empty());
        backend->Stop();
    });

    // Stopped, the stream's calls answer "no stream" on any thread...
    CapturerAudio::IAudio* raw = nullptr;
    EXPECT_EQ(NotCapturing, backend->Read(&raw, nullptr));
    EXPECT_EQ(0u, backend->GetNextPacketSize());
    EXPECT_FALSE(backend->IsStreamLost());
    // ...and this thread may start the next one, which then is its own.
    ASSERT_EQ(Ok, backend->Start(kStereo, 48000, 16));
    EXPECT_DEATH(OnAnotherThread([&] { backend->GetNextPacketSize(); }), kRule);
}

} // namespace
} // namespace wasapitest
