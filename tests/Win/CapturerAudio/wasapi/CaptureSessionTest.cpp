// The capture side of the Core Audio back-end on simulated machines: Start's
// refusals and failures with their codes, messages and left-over state, the
// endpoint-volume restore, Read with capture times and silent packets,
// pause and resume, unplugging, and what captured audio carries.
#include "WasapiFixture.h"

#include "common/SignalAnalysis.h"

#include "Win/Volume/VolumeEventContext.h"

#include <WinSim/System.h>

#include <algorithm>
#include <functional>
#include <limits>

namespace wasapitest {
namespace {

using testsupport::LogCapture;

class CaptureSession : public testing::Test {
protected:
    void SetUp() override { AddStandardEndpoints(); }

    TestSupport::ComScope m_com;
};

TEST_F(CaptureSession, ConstructionRefusesAnAddressThatCannotCapture)
{
    LogCapture log;
    EXPECT_THROW(MakeBackend(3), CCapturerAudioWASAPI::InitException);
    EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "Can't Init (device: 0, item: 3)"));
    EXPECT_EQ(0, WinSim::LiveComObjects());

    // A device that is gone by the time the back-end is made.
    WinSim::UnplugEndpoint(kMic);
    EXPECT_THROW(MakeBackend(kMicItem), CCapturerAudioWASAPI::InitException);
    EXPECT_EQ(0, WinSim::LiveComObjects());
}

TEST_F(CaptureSession, StartRefusesBadParametersWithoutTouchingThePlatform)
{
    struct Case {
        std::uint16_t device;
        std::uint32_t layout;
        std::uint32_t rate;
        std::uint16_t bits;
    };
    const Case cases[] = {
        {5, kStereo, 48000, 16}, // a device number other than 0 and 0xFFFF
        {0, 0, 48000, 16},       // a layout without channels
        {0, 999, 48000, 16},     // a layout the framework does not know
        {0, kStereo, 0, 16},     // no rate
        {0, kStereo, 48000, 0},  // no bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "device " << c.device << " layout " << c.layout << " rate " << c.rate
                                        << " bits " << c.bits);
        Backend backend = MakeBackend(kMicItem, c.device);
        const int clientsBefore = WinSim::InitializedClients(kMic);
        LogCapture log;
        EXPECT_EQ(AlreadyCapturing, backend->Start(c.layout, c.rate, c.bits));
        EXPECT_EQ((std::vector<std::string>{"Object is already capturing"}), log.Texts(google::GLOG_ERROR));
        EXPECT_EQ(0, WinSim::LiveComObjects());
        EXPECT_EQ(clientsBefore, WinSim::InitializedClients(kMic));
        EXPECT_EQ(-1, backend->GetDevicePosition());
        // Not marked capturing: a good Start goes through afterwards (but
        // not on a device number Start never accepts).
        if (c.device == 0) {
            EXPECT_EQ(Ok, backend->Start(kStereo, 48000, 16));
        }
    }
}

TEST_F(CaptureSession, StartTwiceIsRefusedUntilStop)
{
    Backend backend = MakeBackend(kMicItem, 0xFFFF);
    EXPECT_EQ(-1, backend->GetDevicePosition());
    EXPECT_EQ(1u, backend->GetBufferCount());
    EXPECT_EQ(0, backend->GetCapturedDuration()); // no rate yet to divide by

    ASSERT_EQ(Ok, backend->Start(kStereo, 48000, 16));
    EXPECT_EQ(1, WinSim::OpenStreams(kMic));
    EXPECT_EQ(24000u, backend->GetPacketFrames()); // half a second until the first Read
    EXPECT_EQ(2000u, backend->GetBufferDuration());
    EXPECT_EQ(1u, backend->GetBufferCount());
    EXPECT_GE(backend->GetDevicePosition(), 0);
    // A clock that gives no frequency gives no position either.
    WinSim::FailCall("IAudioClock::GetFrequency", kFailure);
    EXPECT_EQ(-1, backend->GetDevicePosition());

    {
        LogCapture log;
        EXPECT_EQ(AlreadyCapturing, backend->Start(kStereo, 48000, 16));
        EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "Object is already capturing"));
        EXPECT_EQ(1, WinSim::OpenStreams(kMic));
    }

    backend->Stop();
    EXPECT_EQ(0, WinSim::OpenStreams(kMic));
    EXPECT_EQ(1u, backend->GetBufferCount());
    backend->Stop(); // nothing to stop: no effect

    // A new Start opens the endpoint afresh; the old client goes.
    ASSERT_EQ(Ok, backend->Start(kStereo, 48000, 16));
    EXPECT_EQ(1, WinSim::OpenStreams(kMic));
    EXPECT_EQ(1, WinSim::InitializedClients(kMic));
    backend.reset();
    EXPECT_EQ(0, WinSim::OpenStreams(kMic));
    EXPECT_EQ(0, WinSim::LiveComObjects());
}

// Each step of Start made to fail: its code, its message, and the state it
// leaves: idle, so that the next Start records.
TEST_F(CaptureSession, EachFailingStepOfStartGivesItsCodeAndMessage)
{
    const std::string code = Hex(kFailure);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        EResult result;
        std::vector<std::string> errors; // Start's own ERROR lines, in order (empty: none checked)
    };
    const std::vector<Case> cases = {
        {"endpoint lookup",
         [] { WinSim::FailCall("IMMDeviceCollection::Item", kFailure, -1); },
         CreateObjectsFailed,
         {}},
        {"negotiation", [] { WinSim::FailCall("IMMDevice::OpenPropertyStore", kFailure, -1); }, FormatNotSupported, {}},
        {"endpoint volume",
         [] { WinSim::FailCall("IMMDevice::Activate(IAudioEndpointVolume)", kFailure, -1); },
         InitializeFailed,
         {"Can't get IAudioEndpontVolume"}},
        {"volume before",
         [] { WinSim::FailCall("IAudioEndpointVolume::GetMasterVolumeLevelScalar", kFailure); },
         InitializeFailed,
         {"Can't get master volume scalar: " + code}},
        {"initialise",
         [] { WinSim::FailCall("IAudioClient::Initialize", kFailure, -1); },
         InitializeFailed,
         {"Can't initialize an audio client: " + code}},
        {"buffer size",
         [] { WinSim::FailCall("IAudioClient::GetBufferSize", kFailure); },
         InitializeFailed,
         {"Can't get buffer size: " + code}},
        {"volume after",
         [] { WinSim::FailCallAfter("IAudioEndpointVolume::GetMasterVolumeLevelScalar", kFailure, 1); },
         InitializeFailed,
         {"Can't get master volume scalar: " + code}},
        {"volume restore",
         [] {
             WinSim::Endpoint(kMic).Volume(0.5f).VolumeAfterInitialize(1.0f);
             WinSim::FailCall("IAudioEndpointVolume::SetMasterVolumeLevelScalar", kFailure);
         },
         InitializeFailed,
         {"Can't set master volume scalar: " + code}},
        {"capture service",
         [] { WinSim::FailCall("IAudioClient::GetService(IAudioCaptureClient)", kFailure); },
         GetServiceFailed,
         {"Can't get a service (IID_IAudioCaptureClient): " + code}},
        {"clock service",
         [] { WinSim::FailCall("IAudioClient::GetService(IAudioClock)", kFailure); },
         GetServiceFailed,
         {"Can't get a service (IID_IAudioClock): " + code}},
        {"start",
         [] { WinSim::FailCall("IAudioClient::Start", kFailure); },
         StartFailed,
         {"Can't start an audio client: " + code, "Stopping capture: 0x1a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Backend backend = MakeBackend(kMicItem);
        c.arrange();
        {
            LogCapture log;
            EXPECT_EQ(c.result, backend->Start(kStereo, 48000, 16));
            if (!c.errors.empty()) {
                EXPECT_EQ(c.errors, log.Texts(google::GLOG_ERROR));
            }
            if (c.result == CreateObjectsFailed) {
                EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "Can't create WASAPI objects"));
            }
        }
        EXPECT_EQ(0, WinSim::OpenStreams(kMic));
        WinSim::ClearFailures();
        WinSim::Endpoint(kMic).Volume(1.0f).VolumeAfterInitialize(1.0f);

        // Nothing runs after a failed Start: Read has nothing to read, Stop
        // nothing to stop, and the next Start records afresh.
        CapturerAudio::IAudio* block = nullptr;
        EXPECT_EQ(NotCapturing, backend->Read(&block, nullptr));
        if (c.result == GetServiceFailed || c.result == StartFailed) {
            backend->Stop(); // once with Stop in between, once without
        }
        ASSERT_EQ(Ok, backend->Start(kStereo, 48000, 16));
        EXPECT_EQ(1, WinSim::OpenStreams(kMic));
        ASSERT_TRUE(WaitForPacket(*backend));
        EXPECT_EQ(Ok, backend->Read(&block, nullptr));
        Block(block).reset();
        backend.reset();
        EXPECT_EQ(0, WinSim::LiveComObjects());
        EXPECT_EQ(0, WinSim::InitializedClients(kMic));
    }
}

TEST_F(CaptureSession, StartPutsBackTheEndpointVolumeThatInitialisingMoved)
{
    struct Case {
        float before;
        float movedTo;
        float expected;
        bool written; // by the library, with its event context
    };
    const Case cases[] = {
        {0.5f, 1.0f, 0.5f, true},
        {0.5f, 0.500004f, 0.500004f, false}, // below 1e-5: left alone
        {0.8f, 0.8f, 0.8f, false},
    };
    const GUID context = MakeGuid(0x5A);
    Quorvex::Sonara::SetVolumeEventContext(context);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " -> " << c.movedTo);
        Backend backend = MakeBackend(kMicItem);
        WinSim::Endpoint(kMic).Volume(c.before).VolumeAfterInitialize(c.movedTo);
        ASSERT_EQ(Ok, backend->Start(kStereo, 48000, 16));
        EXPECT_FLOAT_EQ(c.expected, WinSim::EndpointVolume(kMic));
        EXPECT_EQ(c.written, SameGuid(context, WinSim::EndpointVolumeContext(kMic)));
    }
    Quorvex::Sonara::SetVolumeEventContext(GUID{});
}

TEST_F(CaptureSession, ReadHandsOutPacketsStampedOnThePerformanceCounter)
{
    Backend backend = MakeBackend(kMicItem);
    LARGE_INTEGER started;
    QueryPerformanceCounter(&started);
    ASSERT_EQ(Ok, backend->Start(kStereo, 48000, 16));

    std::uint64_t previous = 0;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(WaitForPacket(*backend));
        CapturerAudio::IAudio* raw = reinterpret_cast<CapturerAudio::IAudio*>(&previous); // overwritten
        std::uint64_t time = 0;
        ASSERT_EQ(Ok, backend->Read(&raw, &time));
        ASSERT_NE(nullptr, raw);
        Block block(raw);
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        EXPECT_EQ(480u, block->GetFrameCount());
        EXPECT_EQ(480u, block->GetCapacity());
        EXPECT_EQ(2u, block->GetChannels());
        EXPECT_EQ(48000u, block->GetSampleRate());
        EXPECT_EQ(16u, block->GetBitsPerSample());
        EXPECT_EQ(480u, backend->GetPacketFrames());
        // The first frame was captured after Start and before it was read.
        EXPECT_GE(time, static_cast<std::uint64_t>(started.QuadPart));
        EXPECT_LE(time, static_cast<std::uint64_t>(now.QuadPart));
        if (i > 0) {
            EXPECT_EQ(100000u, time - previous); // 10 ms of a 10 MHz counter
        }
        previous = time;
    }
    EXPECT_EQ(40, backend->GetCapturedDuration());

    // Without the time pointer the packet comes all the same.
    ASSERT_TRUE(WaitForPacket(*backend));
    CapturerAudio::IAudio* raw = nullptr;
    ASSERT_EQ(Ok, backend->Read(&raw, nullptr));
    Block(raw).reset();
    EXPECT_EQ(50, backend->GetCapturedDuration());
}

TEST(CaptureTime, QpcPositionsBecomeCounterTicks)
{
    struct Case {
        std::int64_t frequency;
        std::uint64_t position; // 100 ns units
        std::uint64_t ticks;
    };
    const Case cases[] = {
        {10000000, 123456789, 123456789},
        {3579545, 10000000, 3579545},                               // one second
        {3579545, 5000000, 1789773},                                // half a second: 1789772.5, to the nearest tick
        {24000000, 1, 2},                                           // 100 ns of a 24 MHz counter: 2.4 ticks
        {10000000, std::uint64_t{1} << 63, std::uint64_t{1} << 63}, // beyond the signed range
        {0, 123456789, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.ticks, CCapturerAudioWASAPI::CaptureTimeFromQpcPosition(c.frequency, c.position))
            << c.frequency << " Hz, position " << c.position;
    }
    EXPECT_EQ(std::numeric_limits<std::uint64_t>::max(),
              CCapturerAudioWASAPI::CaptureTimeFromQpcPosition(std::numeric_limits<std::int64_t>::max(),
                                                               std::numeric_limits<std::uint64_t>::max()));
}

TEST_F(CaptureSession, SilentPacketsBecomeZeroBlocksThatCountNoFrames)
{
    WinSim::Endpoint(kMic).SilentPackets(1);
    Backend backend = MakeBackend(kMicItem);
    ASSERT_EQ(Ok, backend->Start(kStereo, 48000, 16));
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(WaitForPacket(*backend));
        CapturerAudio::IAudio* raw = nullptr;
        ASSERT_EQ(Ok, backend->Read(&raw, nullptr));
        ASSERT_NE(nullptr, raw);
        Block block(raw);
        EXPECT_EQ(0u, block->GetFrameCount());
        EXPECT_EQ(480u, block->GetCapacity());
        ASSERT_NE(nullptr, block->GetData());
        const std::uint8_t* data = block->GetData();
        EXPECT_TRUE(std::all_of(data, data + 480 * 4, [](std::uint8_t b) { return b == 0; }));
        EXPECT_EQ(480u, backend->GetPacketFrames());
    }
    // The silence counts as captured time.
    EXPECT_EQ(20, backend->GetCapturedDuration());
}

TEST_F(CaptureSession, ReadFailures)
{
    Backend backend = MakeBackend(kMicItem);
    CapturerAudio::IAudio* raw = nullptr;
    EXPECT_EQ(NotCapturing, backend->Read(&raw, nullptr)); // never started
    EXPECT_EQ(0u, backend->GetNextPacketSize());

    ASSERT_EQ(Ok, backend->Start(kStereo, 48000, 16));
    EXPECT_EQ(NotCapturing, backend->Read(nullptr, nullptr));
    ASSERT_TRUE(WaitForPacket(*backend));

    // A refused packet: no block, no frames; the stream goes on.
    WinSim::FailCall("IAudioCaptureClient::GetBuffer", AUDCLNT_E_OUT_OF_ORDER);
    std::uint64_t time = 7;
    raw = reinterpret_cast<CapturerAudio::IAudio*>(&time);
    EXPECT_EQ(GetBufferFailed, backend->Read(&raw, &time));
    EXPECT_EQ(nullptr, raw);
    EXPECT_EQ(0u, backend->GetPacketFrames());
    EXPECT_EQ(0, backend->GetCapturedDuration());
    ASSERT_EQ(Ok, backend->Read(&raw, nullptr));
    Block(raw).reset();
    EXPECT_EQ(10, backend->GetCapturedDuration());

    // A packet that cannot be given back: the block is dropped, the frames not counted.
    ASSERT_TRUE(WaitForPacket(*backend));
    WinSim::FailCall("IAudioCaptureClient::ReleaseBuffer", AUDCLNT_E_INVALID_SIZE);
    raw = reinterpret_cast<CapturerAudio::IAudio*>(&time);
    EXPECT_EQ(ReleaseBufferFailed, backend->Read(&raw, nullptr));
    EXPECT_EQ(nullptr, raw);
    EXPECT_EQ(10, backend->GetCapturedDuration());

    // GetNextPacketSize answers 0 when the query fails.
    WinSim::FailCall("IAudioCaptureClient::GetNextPacketSize", kFailure);
    EXPECT_EQ(0u, backend->GetNextPacketSize());

    backend->Stop();
    EXPECT_EQ(NotCapturing, backend->Read(&raw, nullptr));
    backend.reset();
    EXPECT_EQ(0, WinSim::LiveComObjects()); // the dropped block included
}

TEST_F(CaptureSession, PauseAndResumeFollowTheState)
{
    Backend backend = MakeBackend(kMicItem);
    EXPECT_FALSE(backend->Pause());
    EXPECT_FALSE(backend->Resume());

    ASSERT_EQ(Ok, backend->Start(kStereo, 48000, 16));
    EXPECT_FALSE(backend->Resume()); // capturing, not paused
    ASSERT_TRUE(WaitForPacket(*backend));

    EXPECT_TRUE(backend->Pause());
    EXPECT_EQ(0, WinSim::OpenStreams(kMic));
    EXPECT_EQ(0u, backend->GetNextPacketSize()); // what was buffered is gone
    EXPECT_FALSE(backend->Pause());
    EXPECT_EQ(AlreadyCapturing, backend->Start(kStereo, 48000, 16));

    EXPECT_TRUE(backend->Resume());
    EXPECT_EQ(1, WinSim::OpenStreams(kMic));
    EXPECT_FALSE(backend->Resume());
    EXPECT_TRUE(WaitForPacket(*backend));

    // A client that will not stop or start keeps the state as it was.
    WinSim::FailCall("IAudioClient::Stop", kFailure);
    EXPECT_FALSE(backend->Pause());
    EXPECT_EQ(1, WinSim::OpenStreams(kMic));
    ASSERT_TRUE(backend->Pause());
    WinSim::FailCall("IAudioClient::Start", kFailure);
    EXPECT_FALSE(backend->Resume());
    EXPECT_TRUE(backend->Resume());

    EXPECT_TRUE(backend->Pause());
    backend->Stop(); // from paused
    EXPECT_FALSE(backend->Resume());
    EXPECT_FALSE(backend->Pause());
    EXPECT_EQ(Ok, backend->Start(kStereo, 48000, 16));
}

TEST_F(CaptureSession, StopAndDestructionReportAClientThatFails)
{
    const std::string code = Hex(kFailure);
    {
        Backend backend = MakeBackend(kMicItem);
        ASSERT_EQ(Ok, backend->Start(kStereo, 48000, 16));
        WinSim::FailCall("IAudioClient::Stop", kFailure);
        LogCapture log;
        backend->Stop();
        EXPECT_EQ((std::vector<std::string>{"Can't stop an audio client: " + code}), log.Texts(google::GLOG_ERROR));
        // Stopped as far as the back-end goes.
        EXPECT_EQ(NotCapturing, backend->Read(nullptr, nullptr));
    }
    {
        Backend backend = MakeBackend(kMicItem);
        ASSERT_EQ(Ok, backend->Start(kStereo, 48000, 16));
        WinSim::FailCall("IAudioClient::Reset", kFailure);
        LogCapture log;
        backend.reset(); // destruction stops a running stream as Stop does
        EXPECT_EQ((std::vector<std::string>{"Can't reset an audio client: " + code}), log.Texts(google::GLOG_ERROR));
        EXPECT_EQ(0, WinSim::OpenStreams(kMic));
    }
    {
        // Stopped, but the client is still there: destruction stops it once more.
        Backend backend = MakeBackend(kMicItem);
        ASSERT_EQ(Ok, backend->Start(kStereo, 48000, 16));
        backend->Stop();
        WinSim::FailCall("IAudioClient::Stop", kFailure);
        LogCapture log;
        backend.reset();
        EXPECT_EQ((std::vector<std::string>{"AudioClient is not correct stopped: " +
                                            CCapturerAudioWASAPI::HResultToText(kFailure)}),
                  log.Texts(google::GLOG_ERROR));
    }
    EXPECT_EQ(0, WinSim::LiveComObjects());
}

TEST_F(CaptureSession, UnplugWhileCapturing)
{
    Backend backend = MakeBackend(kMicItem);
    ASSERT_EQ(Ok, backend->Start(kStereo, 48000, 16));
    ASSERT_TRUE(WaitForPacket(*backend));
    WinSim::UnplugEndpoint(kMic);

    EXPECT_EQ(0u, backend->GetNextPacketSize());
    CapturerAudio::IAudio* raw = nullptr;
    EXPECT_EQ(GetBufferFailed, backend->Read(&raw, nullptr));
    EXPECT_EQ(nullptr, raw);

    LogCapture log;
    backend->Stop();
    EXPECT_EQ((std::vector<std::string>{"Can't stop an audio client: " + Hex(AUDCLNT_E_DEVICE_INVALIDATED)}),
              log.Texts(google::GLOG_ERROR));
    // Back again: the next Start opens the endpoint afresh.
    WinSim::PlugEndpoint(kMic);
    EXPECT_EQ(Ok, backend->Start(kStereo, 48000, 16));
    EXPECT_TRUE(WaitForPacket(*backend));
    backend.reset();
    EXPECT_EQ(0, WinSim::LiveComObjects());
}

// Only a stream whose endpoint went away is lost, also when the endpoint is
// back by the time anyone asks; a loopback stream that brings nothing while
// nothing plays is alive. The next Start opens a live stream again.
TEST_F(CaptureSession, StreamIsLostOnlyWhenItsEndpointWentAway)
{
    const struct {
        const char* name;
        std::uint16_t item;
        std::function<void()> change;
        bool lost;
    } cases[] = {
        {"microphone, nothing changes", kMicItem, [] {}, false},
        {"loopback, nothing plays", kLoopbackItem, [] { WinSim::SetPlaying(kSpeakers, false); }, false},
        {"microphone gone and back", kMicItem,
         [] {
             WinSim::UnplugEndpoint(kMic);
             WinSim::PlugEndpoint(kMic);
         },
         true},
        {"loopback gone and back while nothing plays", kLoopbackItem,
         [] {
             WinSim::SetPlaying(kSpeakers, false);
             WinSim::DisableEndpoint(kSpeakers);
             WinSim::EnableEndpoint(kSpeakers);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WinSim::SetPlaying(kSpeakers, true);
        Backend backend = MakeBackend(c.item);
        EXPECT_FALSE(backend->IsStreamLost()) << "not capturing";
        ASSERT_EQ(Ok, backend->Start(kStereo, 48000, 16));
        ASSERT_TRUE(WaitForPacket(*backend));
        c.change();
        // Asked straight away, and again after the stream was polled.
        EXPECT_EQ(c.lost, backend->IsStreamLost());
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        backend->GetNextPacketSize();
        EXPECT_EQ(c.lost, backend->IsStreamLost());

        backend->Stop();
        EXPECT_FALSE(backend->IsStreamLost()) << "stopped";
        WinSim::SetPlaying(kSpeakers, true);
        ASSERT_EQ(Ok, backend->Start(kStereo, 48000, 16));
        EXPECT_TRUE(WaitForPacket(*backend));
        EXPECT_FALSE(backend->IsStreamLost()) << "opened again";
        backend.reset();
        EXPECT_EQ(0, WinSim::LiveComObjects());
    }
}

// The audio client failing the question otherwise than for a lost endpoint
// says nothing about the stream: not lost, and logged once.
TEST_F(CaptureSession, StreamLossQueryFailingIsLoggedAndTellsNothing)
{
    Backend backend = MakeBackend(kMicItem);
    ASSERT_EQ(Ok, backend->Start(kStereo, 48000, 16));
    LogCapture log;
    WinSim::FailCall("IAudioClient::GetCurrentPadding", kFailure, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(backend->IsStreamLost());
    }
    EXPECT_EQ(std::vector<std::string>{"Capture fails: IAudioClient::GetCurrentPadding ( Error: 0x80004005 "
                                       "ErrorDescription: Unspecified error\r\n )"},
              log.Texts(google::GLOG_ERROR));
    EXPECT_FALSE(backend->IsStreamLost());
    WinSim::FailCall("IAudioClient::GetCurrentPadding", AUDCLNT_E_DEVICE_INVALIDATED);
    EXPECT_TRUE(backend->IsStreamLost());
    EXPECT_TRUE(backend->IsStreamLost()) << "a lost stream stays lost";
}

TEST_F(CaptureSession, StartRefusesALayoutThatDoesNotMatchTheDevice)
{
    Backend backend = MakeBackend(kMicItem);
    LogCapture log;
    // Mono asked of a stereo device: blocks would be cut from the packets wrongly.
    EXPECT_EQ(FormatNotSupported, backend->Start(1, 48000, 16));
    EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "Can't capture 1 channels from a device of 2 channels"));
    backend->Stop();
    // 5.1 asked of it.
    EXPECT_EQ(FormatNotSupported, backend->Start(12, 48000, 16));
    backend->Stop();
    EXPECT_EQ(Ok, backend->Start(kStereo, 48000, 16));
}

TEST_F(CaptureSession, CapturedAudioCarriesTheMicrophoneSine)
{
    Backend backend = MakeBackend(kMicItem);
    ASSERT_EQ(Ok, backend->Start(kStereo, 48000, 16));
    const std::vector<std::int16_t> samples = CaptureChannel0(*backend, 48000 / 4);
    ASSERT_GE(samples.size(), 48000u / 4);
    EXPECT_NEAR(kMicTone, testsupport::ToneFrequency(samples, 1, 0, 48000), 1.0);
    const auto peak = *std::max_element(samples.begin(), samples.end());
    EXPECT_NEAR(0.5 * 32767, peak, 0.05 * 32767); // the sine's level, as 16-bit samples
}

TEST_F(CaptureSession, LoopbackCarriesWhatPlaysAndNothingWhileNothingPlays)
{
    Backend backend = MakeBackend(kLoopbackItem);
    ASSERT_EQ(Ok, backend->Start(kStereo, 48000, 16));
    EXPECT_EQ(0, WinSim::OpenStreams(kMic));
    const std::vector<std::int16_t> samples = CaptureChannel0(*backend, 48000 / 4);
    ASSERT_GE(samples.size(), 48000u / 4);
    EXPECT_NEAR(kSpeakersTone, testsupport::ToneFrequency(samples, 1, 0, 48000), 1.0);

    WinSim::SetPlaying(kSpeakers, false);
    // Drain what was played before.
    while (backend->GetNextPacketSize() != 0) {
        CapturerAudio::IAudio* raw = nullptr;
        ASSERT_EQ(Ok, backend->Read(&raw, nullptr));
        Block(raw).reset();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(0u, backend->GetNextPacketSize());
}

// What a run of Read calls handed out, block by block.
struct ReadBlock {
    std::uint64_t time = 0;     // capture time of the first frame
    std::uint32_t capacity = 0; // frames the block stands for
    std::uint32_t frameCount = 0;
    std::uint32_t leadingZeroFrames = 0; // frames of silence at the front
};

// Reads every packet for `duration`, with `pause` run once after the first
// block (the duration counts from its end).
std::vector<ReadBlock> ReadFor(CCapturerAudioWASAPI& backend, std::chrono::milliseconds duration,
                               const std::function<void()>& pause)
{
    std::vector<ReadBlock> blocks;
    auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        if (backend.GetNextPacketSize() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        CapturerAudio::IAudio* raw = nullptr;
        ReadBlock read;
        const EResult result = backend.Read(&raw, &read.time);
        if (result != Ok) {
            ADD_FAILURE() << "Read returned " << result;
            break;
        }
        if (raw == nullptr) {
            continue; // no packet after all
        }
        Block block(raw);
        read.capacity = block->GetCapacity();
        read.frameCount = block->GetFrameCount();
        const auto* samples = reinterpret_cast<const std::int32_t*>(block->GetData()); // one stereo frame each
        while (read.leadingZeroFrames < read.capacity && samples[read.leadingZeroFrames] == 0) {
            ++read.leadingZeroFrames;
        }
        blocks.push_back(read);
        if (blocks.size() == 1 && pause) {
            pause();
            end = std::chrono::steady_clock::now() + duration;
        }
    }
    return blocks;
}

// Audio the platform drops while the stream is held up comes back as silence
// in front of the first packet after the gap, to the frame: every block
// starts where the one before ended on the counter, so nothing is missing
// and nothing is doubled.
TEST_F(CaptureSession, AudioLostInAHoldUpIsFilledWithSilenceAtTheGap)
{
    constexpr std::uint32_t kPacket = 480; // 10 ms at 48 kHz
    struct Case {
        const char* name;
        std::uint16_t item;
        std::function<void()> arrange;
        std::function<void()> holdUp; // run after the first block
        std::uint32_t lostAtLeast;    // frames
        bool silentPackets;
    };
    const std::vector<Case> cases = {
        {"engine drops 300 ms", kMicItem, [] {}, [] { WinSim::DropCapturedAudio(kMic, 300); }, 28 * kPacket, false},
        {"engine drops 300 ms of silent packets", kMicItem, [] { WinSim::Endpoint(kMic).SilentPackets(1); },
         [] { WinSim::DropCapturedAudio(kMic, 300); }, 28 * kPacket, true},
        {"loopback stream drops 200 ms", kLoopbackItem, [] {}, [] { WinSim::DropCapturedAudio(kSpeakers, 200); },
         18 * kPacket, false},
        // The reader does not come back before the 2 s buffer overflowed.
        {"reader held up for 2.5 s", kMicItem, [] {},
         [] { std::this_thread::sleep_for(std::chrono::milliseconds(2500)); }, 40 * kPacket, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        Backend backend = MakeBackend(c.item);
        ASSERT_EQ(Ok, backend->Start(kStereo, 48000, 16));
        ASSERT_TRUE(WaitForPacket(*backend));
        LogCapture log;
        const std::vector<ReadBlock> blocks = ReadFor(*backend, std::chrono::milliseconds(700), c.holdUp);
        ASSERT_GT(blocks.size(), 10u);

        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        const double ticksPerFrame = static_cast<double>(frequency.QuadPart) / 48000.0;
        std::uint64_t frames = 0;
        int filled = 0;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const ReadBlock& b = blocks[i];
            frames += b.capacity;
            if (i + 1 < blocks.size()) {
                const double expected = static_cast<double>(b.time) + b.capacity * ticksPerFrame;
                EXPECT_NEAR(expected, static_cast<double>(blocks[i + 1].time), 2.0) << "after block " << i;
            }
            if (b.capacity == kPacket) {
                continue;
            }
            // The one block with a gap in front: zeros for the lost frames,
            // then the packet (zeros too when the platform marked it silent).
            ++filled;
            EXPECT_GE(b.capacity, kPacket + c.lostAtLeast);
            EXPECT_EQ(0u, b.capacity % kPacket);
            EXPECT_EQ(c.silentPackets ? 0u : b.capacity, b.frameCount);
            if (c.silentPackets) {
                EXPECT_EQ(b.capacity, b.leadingZeroFrames);
            } else {
                EXPECT_GE(b.leadingZeroFrames, b.capacity - kPacket);
                EXPECT_LT(b.leadingZeroFrames, b.capacity);
            }
        }
        EXPECT_EQ(1, filled);
        EXPECT_EQ(static_cast<std::int64_t>(frames * 1000 / 48000), backend->GetCapturedDuration());
        const std::vector<std::string> warnings = log.Texts(google::GLOG_WARNING);
        ASSERT_EQ(1u, warnings.size());
        EXPECT_EQ(0u, warnings[0].find("Capture lost ")) << warnings[0];
        EXPECT_NE(std::string::npos, warnings[0].find(" ms of audio; filled with silence")) << warnings[0];
        backend.reset();
        EXPECT_EQ(0, WinSim::LiveComObjects());
        WinSim::Endpoint(kMic).SilentPackets(0);
    }
}

// A capture call that keeps failing is logged once, with its code, however
// often it is retried; the first success after it says capture recovered.
TEST_F(CaptureSession, CaptureCallFailingOnEveryCallIsLoggedOnceAndItsRecoveryToo)
{
    struct Case {
        const char* call;
        HRESULT code;
        std::function<EResult(CCapturerAudioWASAPI&)> attempt;
        EResult failure;
    };
    const auto read = [](CCapturerAudioWASAPI& backend) {
        CapturerAudio::IAudio* raw = nullptr;
        const EResult result = backend.Read(&raw, nullptr);
        Block(raw).reset();
        return result;
    };
    const auto nextPacketSize = [](CCapturerAudioWASAPI& backend) {
        return backend.GetNextPacketSize() != 0 ? Ok : Failed;
    };
    const std::vector<Case> cases = {
        {"IAudioCaptureClient::GetNextPacketSize", AUDCLNT_E_DEVICE_INVALIDATED, nextPacketSize, Failed},
        {"IAudioCaptureClient::GetBuffer", AUDCLNT_E_BUFFER_ERROR, read, GetBufferFailed},
        {"IAudioCaptureClient::ReleaseBuffer", AUDCLNT_E_INVALID_SIZE, read, ReleaseBufferFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        Backend backend = MakeBackend(kMicItem);
        ASSERT_EQ(Ok, backend->Start(kStereo, 48000, 16));
        LogCapture log;
        WinSim::FailCall(c.call, c.code, -1);
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(12)); // a packet each time
            EXPECT_EQ(c.failure, c.attempt(*backend));
        }
        EXPECT_EQ(5, WinSim::FaultsTaken(c.call));
        const std::string failure = std::string("Capture fails: ") + c.call + " ( Error: " + Hex(c.code) + " )";
        EXPECT_EQ(std::vector<std::string>{failure}, log.Texts(google::GLOG_ERROR));
        EXPECT_TRUE(log.Texts(google::GLOG_WARNING).empty());

        WinSim::ClearFailures();
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(WaitForPacket(*backend));
            EXPECT_EQ(Ok, c.attempt(*backend));
        }
        EXPECT_EQ(std::vector<std::string>{std::string("Capture recovered: ") + c.call + " succeeds again"},
                  log.Texts(google::GLOG_WARNING));
        EXPECT_EQ(1u, log.Texts(google::GLOG_ERROR).size());

        // A second spell of failures is reported afresh.
        WinSim::FailCall(c.call, c.code, 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(12));
        EXPECT_EQ(c.failure, c.attempt(*backend));
        EXPECT_EQ(2u, log.Texts(google::GLOG_ERROR).size());
        WinSim::ClearFailures();
        backend.reset();
        EXPECT_EQ(0, WinSim::LiveComObjects());
    }
}

} // namespace
} // namespace wasapitest
