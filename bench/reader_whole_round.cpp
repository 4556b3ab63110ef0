// The whole capture round as a reader runs it: the WASAPI back-end over a
// simulated capture client takes 20 packets of 10 ms (GetBuffer and
// ReleaseBuffer), the reader joins, wraps, converts and queues them, and the
// block is taken and stamped as Read hands it out. Beside it, in the same
// loop (the bare_us counter; bare_first_us and bare_next_us apart, as the
// round's own times are): one memcpy of the round's bytes, or the bare
// swr_convert of the same audio, which after a pause meets cold caches as
// the round does; and in the same run the platform's own share (the same packets fetched and released with nothing done to them)
// and the bare work in a loop of its own, caches warm. bench/reader_ratio.sh
// prints the ratios.
//
// The simulated device's clock runs 20 times fast, so that a few seconds of
// packets are ready after a short pause between measured rounds; the work
// of a packet does not depend on it. The signal is silence, so that the
// simulated machine spends nothing on making samples.
#include "Win/Reader/AudioReader_TestAccess.h"
#include "Win/CapturerAudio/CapturerAudioWASAPI.h"

#include <Quorvex/Core/CoInitializer.h>

#include <WinSim/Control.h>
#include <WinSim/CoreAudio.h>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace Sonara = Quorvex::Sonara;
using Quorvex::Sonara::ComPtr;

namespace {

constexpr std::uint32_t kPacketsPerRound = 20; // of 10 ms
constexpr int kRoundsPerPause = 5;             // 1 s of device time, within its 2 s buffer
constexpr double kDeviceSpeed = 20.0;
const char* const kEndpoint = "{0.0.1.00000000}.{bench-mic}";

struct Case {
    std::uint32_t rate;
    Sonara::AudioQuality quality;
    bool followClock;
};
// The last two follow the device's clock (compensateClockDrift); with the
// device 20 times fast, every round is stretched as far as it goes.
const Case kCases[] = {{48000, Sonara::Stereo44100, false},
                       {44100, Sonara::Stereo48000, false},
                       {48000, Sonara::Stereo48000, false},
                       {44100, Sonara::Stereo48000, true},
                       {48000, Sonara::Stereo48000, true}};

std::string Label(const Case& c)
{
    return std::to_string(c.rate) + " Hz to quality " + std::to_string(c.quality) +
           (c.followClock ? ", following the clock" : "");
}

void BuildMachine(std::uint32_t rate)
{
    WinSim::Reset();
    WinSim::AddCaptureEndpoint(kEndpoint)
        .Name(L"Bench microphone")
        .Format(WinSim::AudioFormat::Pcm(rate, 2, 16))
        .ClockSkew((kDeviceSpeed - 1.0) * 1e6);
}

// Waits until the device has made the packets of kRoundsPerPause rounds
// (and a few more, which the next pause drains unmeasured, so that the
// backlog never overflows the device's buffer: every measured round is 20
// packets without a discontinuity).
void WaitForRounds()
{
    const double deviceSeconds = kRoundsPerPause * kPacketsPerRound * 0.010;
    std::this_thread::sleep_for(std::chrono::duration<double>(deviceSeconds / kDeviceSpeed + 0.005));
}

// Round times apart for the first round after a pause (caches and
// predictors cold, as every round of a capture thread that sleeps 200 ms
// between rounds) and for the rounds right after it (warm).
class RoundTimes {
public:
    void Add(bool first, double seconds) { (first ? m_first : m_next).Add(seconds); }
    void Report(benchmark::State& state, const std::string& prefix = "") const
    {
        state.counters[prefix + "first_us"] = m_first.MeanUs();
        state.counters[prefix + "next_us"] = m_next.MeanUs();
    }

private:
    struct Sum {
        double seconds = 0.0;
        int count = 0;
        void Add(double s)
        {
            seconds += s;
            ++count;
        }
        double MeanUs() const { return count == 0 ? 0.0 : seconds * 1e6 / count; }
    };
    Sum m_first;
    Sum m_next;
};

// Ends each round after kPacketsPerRound packets, so that every measured
// round carries 200 ms of audio however long the pause before it was.
class RoundOfPackets : public ICapturerAudio {
public:
    explicit RoundOfPackets(ICapturerAudio* inner) : m_inner(inner) {}
    ~RoundOfPackets() override { m_inner->Release(); }
    void NextRound() { m_taken = 0; }
    // Takes and drops whatever the device holds, outside the rounds.
    void Drain()
    {
        while (m_inner->GetNextPacketSize() != 0) {
            CapturerAudio::IAudio* raw = nullptr;
            const EResult result = m_inner->Read(&raw, nullptr);
            const CapturerAudio::AudioHolder dropped(raw);
            if (result != Ok) {
                break;
            }
        }
    }
    std::uint32_t Taken() const { return m_taken; }

    std::uint32_t Release() override
    {
        delete this;
        return 0;
    }
    std::uint32_t GetNextPacketSize() override { return m_taken < kPacketsPerRound ? m_inner->GetNextPacketSize() : 0; }
    EResult Start(std::uint32_t layout, std::uint32_t rate, std::uint16_t bits) override
    {
        return m_inner->Start(layout, rate, bits);
    }
    bool Pause() override { return m_inner->Pause(); }
    bool Resume() override { return m_inner->Resume(); }
    void Stop() override { m_inner->Stop(); }
    std::uint32_t GetPacketFrames() override { return m_inner->GetPacketFrames(); }
    std::uint32_t GetBufferCount() override { return m_inner->GetBufferCount(); }
    std::int64_t GetDevicePosition() override { return m_inner->GetDevicePosition(); }
    std::int64_t GetCapturedDuration() override { return m_inner->GetCapturedDuration(); }
    std::uint32_t GetBufferDuration() override { return m_inner->GetBufferDuration(); }
    EResult Read(CapturerAudio::IAudio** audio, std::uint64_t* captureTime) override
    {
        ++m_taken;
        return m_inner->Read(audio, captureTime);
    }
    EResult ReadInto(CapturerAudio::IPacketSink* sink, std::uint64_t* captureTime, std::uint32_t* frames) override
    {
        ++m_taken;
        return m_inner->ReadInto(sink, captureTime, frames);
    }
    CapturerAudio::IAudio* CreateSilence(std::uint8_t channels, std::uint32_t rate, std::uint16_t bits) override
    {
        return m_inner->CreateSilence(channels, rate, bits);
    }

private:
    ICapturerAudio* m_inner;
    std::uint32_t m_taken = 0;
};

class SteadyClock : public Quorvex::Time::IChronometer {
public:
    std::int64_t GetTime() const override
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

std::vector<std::int16_t> RoundSamples(std::uint32_t rate)
{
    std::vector<std::int16_t> input(static_cast<std::size_t>(rate) * kPacketsPerRound / 100 * 2);
    for (std::size_t i = 0; i < input.size(); ++i) {
        input[i] = static_cast<std::int16_t>((i * 37) % 20000 - 10000);
    }
    return input;
}

void WholeRound(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    BuildMachine(c.rate);
    Quorvex::Core::CoInitializer com;
    WAVEFORMATEX format{};
    if (!Sonara::CCapturerAudioWASAPI::GetDeviceFormat(0, 1, &format)) {
        state.SkipWithError("no capture format");
        return;
    }
    auto owned = std::make_unique<RoundOfPackets>(new Sonara::CCapturerAudioWASAPI(0, 1));
    RoundOfPackets* const capturer = owned.get();
    Sonara::AudioDeviceInfo device;
    device.name = "bench";
    Sonara::AudioReaderOptions options;
    options.compensateClockDrift = c.followClock;
    auto reader = Sonara::AudioReaderTestAccess::Create(device, c.quality, std::make_shared<SteadyClock>(),
                                                        std::move(owned), format, options);
    const Sonara::AudioReaderTestAccess::CaptureState captureState =
        Sonara::AudioReaderTestAccess::CaptureStateOf(*reader);
    if (capturer->Start(static_cast<std::uint32_t>(captureState.layout), captureState.rate, 16) != Ok) {
        state.SkipWithError("the back-end did not start");
        return;
    }
    // The bare work of the same audio, measured in the same loop right after
    // each round, so that both meet the same state of the caches.
    const std::vector<std::int16_t> input = RoundSamples(c.rate);
    std::vector<std::int16_t> copy(input.size());
    const Sonara::AudioMetrics to(c.quality);
    SwrContext* bare = nullptr;
    AVChannelLayout stereo{};
    av_channel_layout_default(&stereo, 2);
    const bool converting = to.sampleRate != static_cast<int>(c.rate);
    if (converting && (swr_alloc_set_opts2(&bare, &stereo, AV_SAMPLE_FMT_S16, to.sampleRate, &stereo, AV_SAMPLE_FMT_S16,
                                           static_cast<int>(c.rate), 0, nullptr) < 0 ||
                       swr_init(bare) < 0)) {
        state.SkipWithError("no conversion context");
    }
    const int room = to.sampleRate * 2 * static_cast<int>(kPacketsPerRound) / 100 + 1024;
    std::vector<std::int16_t> converted(static_cast<std::size_t>(room) * 2);

    Sonara::AudioReader::Impl::CaptureClock clock;
    // The rounds run on this thread: it stands for the capture thread.
    Sonara::AudioReaderTestAccess::BecomeCaptureThread(*reader);
    int left = 0;
    std::int64_t stamp = 0;
    double bareSeconds = 0.0;
    RoundTimes times;
    RoundTimes bareTimes;
    for (auto _ : state) {
        if (left == 0) {
            capturer->Drain();
            WaitForRounds();
            left = kRoundsPerPause;
        }
        --left;
        const auto start = std::chrono::steady_clock::now();
        capturer->NextRound();
        Sonara::AudioReaderTestAccess::CaptureRound(*reader, &clock);
        boost::intrusive_ptr<Quorvex::Proc::IDataAudio> block = Sonara::AudioReaderTestAccess::PopQueued(*reader);
        if (block) {
            block->SetTimeStamp(stamp += 200000);
        }
        const auto roundEnd = std::chrono::steady_clock::now();
        if (!block || capturer->Taken() != kPacketsPerRound) {
            state.SkipWithError("the round did not bring 20 packets");
            break;
        }
        benchmark::DoNotOptimize(block.get());
        const auto bareStart = std::chrono::steady_clock::now();
        if (converting) {
            auto* out = reinterpret_cast<std::uint8_t*>(converted.data());
            const auto* in = reinterpret_cast<const std::uint8_t*>(input.data());
            benchmark::DoNotOptimize(swr_convert(bare, &out, room, &in, static_cast<int>(input.size() / 2)));
        } else {
            std::memcpy(copy.data(), input.data(), input.size() * sizeof(std::int16_t));
            benchmark::DoNotOptimize(copy.data());
            benchmark::ClobberMemory();
        }
        const auto bareEnd = std::chrono::steady_clock::now();
        const double roundSeconds = std::chrono::duration<double>(roundEnd - start).count();
        state.SetIterationTime(roundSeconds);
        times.Add(left == kRoundsPerPause - 1, roundSeconds);
        const double bareRound = std::chrono::duration<double>(bareEnd - bareStart).count();
        bareTimes.Add(left == kRoundsPerPause - 1, bareRound);
        bareSeconds += bareRound;
    }
    state.counters["bare_us"] = benchmark::Counter(
        bareSeconds * 1e6 / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations())));
    times.Report(state);
    bareTimes.Report(state, "bare_");
    swr_free(&bare);
    av_channel_layout_uninit(&stereo);
    capturer->Stop();
    state.SetLabel(Label(c));
}
BENCHMARK(WholeRound)->DenseRange(0, 4)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The platform's share of a round: the same packets fetched and released
// through the simulated capture client, their bytes untouched.
void PlatformPackets(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    BuildMachine(c.rate);
    Quorvex::Core::CoInitializer com;
    ComPtr<IMMDeviceEnumerator> enumerator;
    ComPtr<IMMDevice> endpoint;
    ComPtr<IAudioClient> client;
    ComPtr<IAudioCaptureClient> capture;
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = c.rate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 4;
    format.nAvgBytesPerSec = c.rate * 4;
    const std::wstring id(kEndpoint, kEndpoint + std::strlen(kEndpoint));
    if (FAILED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                enumerator.PutVoid())) ||
        FAILED(enumerator->GetDevice(id.c_str(), endpoint.Put())) ||
        FAILED(endpoint->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, client.PutVoid())) ||
        FAILED(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, Sonara::CCapturerAudioWASAPI::kBufferDuration, 0,
                                  &format, nullptr)) ||
        FAILED(client->GetService(IID_IAudioCaptureClient, capture.PutVoid())) || FAILED(client->Start())) {
        state.SkipWithError("no capture client");
    } else {
        // Fetches and gives back up to `limit` packets; how many there were.
        const auto takePackets = [&capture](std::uint32_t limit) {
            std::uint32_t taken = 0;
            UINT32 next = 0;
            while (taken < limit && SUCCEEDED(capture->GetNextPacketSize(&next)) && next != 0) {
                BYTE* data = nullptr;
                UINT32 frames = 0;
                DWORD flags = 0;
                UINT64 qpc = 0;
                if (capture->GetBuffer(&data, &frames, &flags, nullptr, taken == 0 ? &qpc : nullptr) != S_OK) {
                    break;
                }
                benchmark::DoNotOptimize(data);
                capture->ReleaseBuffer(frames);
                ++taken;
            }
            return taken;
        };
        int left = 0;
        RoundTimes times;
        for (auto _ : state) {
            if (left == 0) {
                takePackets(std::numeric_limits<std::uint32_t>::max());
                WaitForRounds();
                left = kRoundsPerPause;
            }
            --left;
            const auto start = std::chrono::steady_clock::now();
            const std::uint32_t taken = takePackets(kPacketsPerRound);
            const double roundSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime(roundSeconds);
            times.Add(left == kRoundsPerPause - 1, roundSeconds);
            if (taken != kPacketsPerRound) {
                state.SkipWithError("the round did not bring 20 packets");
                break;
            }
        }
        client->Stop();
        times.Report(state);
    }
    state.SetLabel(Label(c));
}
BENCHMARK(PlatformPackets)->DenseRange(0, 2)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);

// One copy of the round's bytes.
void RoundCopy(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    const std::vector<std::int16_t> input = RoundSamples(c.rate);
    std::vector<std::int16_t> output(input.size());
    for (auto _ : state) {
        std::memcpy(output.data(), input.data(), input.size() * sizeof(std::int16_t));
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel(Label(c));
}
BENCHMARK(RoundCopy)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// The bare conversion of the round's audio, into a buffer made once.
void RoundConversion(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    const Sonara::AudioMetrics to(c.quality);
    const std::vector<std::int16_t> input = RoundSamples(c.rate);
    const int frames = static_cast<int>(input.size() / 2);
    AVChannelLayout stereo{};
    av_channel_layout_default(&stereo, 2);
    SwrContext* context = nullptr;
    if (swr_alloc_set_opts2(&context, &stereo, AV_SAMPLE_FMT_S16, to.sampleRate, &stereo, AV_SAMPLE_FMT_S16,
                            static_cast<int>(c.rate), 0, nullptr) < 0 ||
        swr_init(context) < 0) {
        state.SkipWithError("no conversion context");
    } else {
        const int room = to.sampleRate * 2 * static_cast<int>(kPacketsPerRound) / 100 + 1024;
        std::vector<std::int16_t> output(static_cast<std::size_t>(room) * 2);
        for (auto _ : state) {
            auto* out = reinterpret_cast<std::uint8_t*>(output.data());
            const auto* in = reinterpret_cast<const std::uint8_t*>(input.data());
            benchmark::DoNotOptimize(swr_convert(context, &out, room, &in, frames));
        }
    }
    swr_free(&context);
    av_channel_layout_uninit(&stereo);
    state.SetLabel(Label(c));
}
BENCHMARK(RoundConversion)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
