// Endpoint access of the Core Audio back-end: from (device, item) to an
// endpoint and a client, the loopback decision, the static questions asked
// before a device is listed or opened, and the error texts of failed calls.
#include "Win/Platform/CallFailureText.h"
#include "Win/CapturerAudio/CapturerAudioWASAPI.h"

#include <WinSim/Control.h>
#include <WinSim/CoreAudio.h>
#include <WinSim/System.h>

#include <gtest/gtest.h>

#include "common/ComScope.h"
#include "common/LogCapture.h"
#include "common/Machines.h"

#include <cstring>
#include <string>
#include <vector>

using namespace Quorvex::Sonara;
using testsupport::kSpeakers;
using testsupport::LogCapture;
using W = CCapturerAudioWASAPI;

namespace {

const std::string kMic1 = "{0.0.1.00000000}.{mic-1}";
const std::string kMic2 = "{0.0.1.00000000}.{mic-2}";

// Gives an empty string for a null device or a failed GetId, so that a missing endpoint can be
// compared with an empty expectation.
std::string IdOf(IMMDevice* device)
{
    LPWSTR id = nullptr;
    if (device == nullptr || FAILED(device->GetId(&id)) || id == nullptr) {
        return {};
    }
    std::string narrow;
    for (const wchar_t* p = id; *p != 0; ++p) {
        // Narrowing character by character holds only for ASCII, which the ids used here are.
        narrow.push_back(static_cast<char>(*p));
    }
    // GetId allocates the string for its caller, who has to free it.
    CoTaskMemFree(id);
    return narrow;
}

// Speakers (the default render endpoint) and two microphones, the second
// the default capture endpoint.
void SpeakersAndTwoMics()
{
    // The order of adding sets the numbers the tests use: the first microphone is item 1, the
    // second item 2. The second is the default so that "item 0" and "item 1" lead to different
    // capture endpoints.
    WinSim::AddRenderEndpoint(kSpeakers).Format(WinSim::AudioFormat::Float(48000, 2));
    WinSim::AddCaptureEndpoint(kMic1).Format(WinSim::AudioFormat::Pcm(44100, 1, 16));
    WinSim::AddCaptureEndpoint(kMic2).Format(WinSim::AudioFormat::Float(96000, 2)).Default();
}

// Written by the loopback question when it gets no client. The log lines are compared in full, so
// spacing and punctuation count.
const char kNoLoopbackLine[] = "Can't create WASAPI objects (device: :0, item: 0 ) with use loopback";
// Opening names the call that failed: the default output not found.
const char kNoSpeakersLine[] = "Can't open an audio endpoint (device: 0, item: 0, loopback: 1): "
                               "IMMDeviceEnumerator::GetDefaultAudioEndpoint failed ( Error: 0x80070490 )";

// The line of an item past the end of the capture list.
std::string NoSuchItemLine(std::uint16_t item, bool loopback)
{
    // The system's message keeps its own line break, which is why the closing bracket follows
    // \r\n.
    return "Can't open an audio endpoint (device: 0, item: " + std::to_string(item) +
           ", loopback: " + (loopback ? "1" : "0") +
           "): IMMDeviceCollection::Item failed ( Error: 0x80070057 ErrorDescription: The parameter is "
           "incorrect.\r\n )";
}

class EndpointTest : public testing::Test {
protected:
    // As a member of the fixture it is constructed before the test body and destroyed after it, so
    // COM objects local to a test are released while COM is still entered.
    TestSupport::ComScope m_com;
};

} // namespace

// Item 0 means the default endpoint, of the render side with loopback and of the capture side
// without. Any other item is a place in the capture list counted from 1, whatever the loopback
// flag says. The device number does not take part in the choice: device 7, item 2 is still the
// second microphone.
TEST_F(EndpointTest, AddressSelectsTheEndpoint)
{
    SpeakersAndTwoMics();
    struct Case {
        std::uint16_t device;
        std::uint16_t item;
        bool loopback;
        std::string endpoint; // empty: no endpoint
        std::string failure;  // the ERROR line of a failed opening
    };
    const Case cases[] = {
        {0, 0, true, kSpeakers, ""},
        {0, 0, false, kMic2, ""},
        {0, 1, false, kMic1, ""},
        {0, 1, true, kMic1, ""},
        {7, 2, false, kMic2, ""},
        {0, 3, false, "", NoSuchItemLine(3, false)},
        {0, 0xFFFF, true, "", NoSuchItemLine(0xFFFF, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "item " << c.item << " loopback " << c.loopback);
        {
            // The inner scope releases the opened endpoint before the objects are counted; without
            // it the count could not be zero.
            LogCapture log;
            const W::OpenedEndpoint line = W::OpenEndpoint(c.device, c.item, c.loopback);
            const bool opened = static_cast<bool>(line);
            EXPECT_EQ(opened, !c.endpoint.empty());
            EXPECT_EQ(IdOf(line.endpoint.Get()), c.endpoint);
            EXPECT_EQ(static_cast<bool>(line.client), opened);
            // Only a numbered item goes through the collection.
            EXPECT_EQ(static_cast<bool>(line.collection), c.item != 0);
            EXPECT_EQ(log.Texts(google::GLOG_ERROR),
                      c.failure.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.failure});
            if (opened) {
                EXPECT_TRUE(log.Lines().empty());
                // Activated, not initialised.
                UINT32 frames = 0;
                // GetBufferSize works only on an initialised client, so this error code proves
                // that opening stops after Activate.
                EXPECT_EQ(line.client->GetBufferSize(&frames), AUDCLNT_E_NOT_INITIALIZED);
            }
        }
        EXPECT_EQ(WinSim::LiveComObjects(), 0);
    }
}

// Each step of opening failing: the holder keeps what came before it, and
// the ERROR line names the call and its code.
TEST_F(EndpointTest, AFailedOpeningNamesItsCallAndKeepsWhatWasObtained)
{
    // The three flags say which members are filled when `call` fails; the client is empty in every
    // case.
    struct Case {
        const char* call;
        std::uint16_t item;
        bool enumerator;
        bool collection;
        bool endpoint;
    };
    // The cases follow the order of opening. Item 1 goes through the collection and item 0 through
    // the default endpoint, so Activate is tried on both ways and only the collection flag
    // differs.
    const Case cases[] = {
        {"CLSIDFromString", 1, false, false, false},
        {"CoCreateInstance", 1, false, false, false},
        {"IMMDeviceEnumerator::EnumAudioEndpoints", 1, true, false, false},
        {"IMMDeviceCollection::Item", 1, true, true, false},
        {"IMMDeviceEnumerator::GetDefaultAudioEndpoint", 0, true, false, false},
        {"IMMDevice::Activate", 1, true, true, true},
        {"IMMDevice::Activate", 0, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.call << " item " << c.item);
        WinSim::Reset();
        TestSupport::ComScope com; // a fresh machine forgets every thread's COM entry
        SpeakersAndTwoMics();
        WinSim::SetMessageText(static_cast<std::uint32_t>(E_ACCESSDENIED), L"Access is denied.\r\n");
        // Set up after the reset, on the fresh machine; the last argument limits the fault to one
        // call.
        WinSim::FailCall(c.call, E_ACCESSDENIED, 1);
        {
            LogCapture log;
            const W::OpenedEndpoint line = W::OpenEndpoint(0, c.item, true);
            // The holder counts as opened only with a client, even when an endpoint was obtained.
            EXPECT_FALSE(line);
            EXPECT_EQ(static_cast<bool>(line.enumerator), c.enumerator);
            EXPECT_EQ(static_cast<bool>(line.collection), c.collection);
            EXPECT_EQ(static_cast<bool>(line.endpoint), c.endpoint);
            EXPECT_FALSE(line.client);
            EXPECT_EQ(log.Texts(google::GLOG_ERROR),
                      std::vector<std::string>{"Can't open an audio endpoint (device: 0, item: " +
                                               std::to_string(c.item) + ", loopback: 1): " + c.call +
                                               " failed ( Error: 0x80070005 ErrorDescription: Access is "
                                               "denied.\r\n )"});
        }
        EXPECT_EQ(WinSim::LiveComObjects(), 0);
    }
}

// The question is answered by trying: a client is initialised with the loopback flag and thrown
// away. Capture endpoints refuse the flag, the default one included.
TEST_F(EndpointTest, OnlyItemZeroWithAWorkingRenderEndpointIsLoopback)
{
    SpeakersAndTwoMics();
    EXPECT_TRUE(W::IsLoopbackCapture(0, 0));
    // Item 2 is the default capture endpoint, and still no loopback.
    for (std::uint16_t item : {1, 2}) {
        SCOPED_TRACE(item);
        LogCapture log;
        EXPECT_FALSE(W::IsLoopbackCapture(0, item));
        // The platform has no message text for the refusal.
        EXPECT_EQ(log.Texts(google::GLOG_WARNING).back(),
                  "Can't initialize IAudioClient objects with use loopbackError execute FormatMessage");
    }
    // The throw-away client is released, never started.
    EXPECT_EQ(WinSim::InitializedClients(kSpeakers), 0);
    EXPECT_EQ(WinSim::OpenStreams(kSpeakers), 0);
    EXPECT_EQ(WinSim::LiveComObjects(), 0);
}

// With only a microphone present, item 0 does not turn to it for loopback. Two lines are written:
// the opening names the call that failed, then the question reports that it has no client.
TEST_F(EndpointTest, NoRenderEndpointMeansNoLoopback)
{
    WinSim::AddCaptureEndpoint(kMic1);
    LogCapture log;
    EXPECT_FALSE(W::IsLoopbackCapture(0, 0));
    EXPECT_EQ(log.Texts(google::GLOG_ERROR), (std::vector<std::string>{kNoSpeakersLine, kNoLoopbackLine}));
    EXPECT_EQ(WinSim::LiveComObjects(), 0);
}

TEST_F(EndpointTest, RenderEndpointRefusingLoopbackIsNoLoopback)
{
    WinSim::AddRenderEndpoint(kSpeakers).Loopback(false);
    // Gives the refusal a message text, so that this warning carries the code too.
    WinSim::SetMessageText(static_cast<std::uint32_t>(AUDCLNT_E_WRONG_ENDPOINT_TYPE), L"Wrong endpoint.\r\n");
    LogCapture log;
    EXPECT_FALSE(W::IsLoopbackCapture(0, 0));
    EXPECT_TRUE(log.Contains(google::GLOG_WARNING, "Can't initialize IAudioClient objects with use loopback ( Error: "
                                                   "0x88890003 ErrorDescription: Wrong endpoint.\r\n )"));
    EXPECT_EQ(WinSim::LiveComObjects(), 0);
}

TEST_F(EndpointTest, LoopbackRetriesChannelCountsUntilOneIsTaken)
{
    // The engine mixes the speakers' stereo into 6 channels only: the
    // device's own count and 2 to 5 are refused before 6 is taken.
    WinSim::AddRenderEndpoint(kSpeakers)
        .Format(WinSim::AudioFormat::Pcm(48000, 2, 16))
        .Accepts({WinSim::AudioFormat::Pcm(48000, 2, 16), WinSim::AudioFormat::Pcm(48000, 6, 16)});
    // Five refusals use up the attempts with the device's own 2 channels and then with 2, 3, 4 and
    // 5. The sixth attempt, with 6 channels, reaches the endpoint's own check.
    WinSim::FailCall("IAudioClient::Initialize", AUDCLNT_E_UNSUPPORTED_FORMAT, 5);

    const W::OpenedEndpoint speakers = W::OpenEndpoint(0, 0, true);
    ASSERT_TRUE(speakers);
    LogCapture log;
    // The platform checks block align and byte rate against the channels,
    // so success here means a consistent 6-channel format.
    EXPECT_TRUE(W::TryInitializeLoopback(speakers.endpoint.Get(), speakers.client.Get()));
    EXPECT_EQ(WinSim::InitializedClients(kSpeakers), 1);
    // Refused attempts are not logged once a later one succeeds; only the line with the starting
    // format remains.
    EXPECT_EQ(log.Texts(google::GLOG_WARNING), std::vector<std::string>{"Format is (48000 Hz 16 Bit 2 Ch)"});
}

TEST_F(EndpointTest, LoopbackGivesUpAfterEightChannelsWithTheFirstError)
{
    WinSim::AddRenderEndpoint(kSpeakers);
    // The first attempt fails with another code than the seven after it, 1 + 7 = 8 in all: the
    // device's own count, then 2 to 8. The warning has to show the first code, not the last.
    WinSim::FailCall("IAudioClient::Initialize", E_OUTOFMEMORY, 1);
    WinSim::FailCall("IAudioClient::Initialize", E_FAIL, 7);

    const W::OpenedEndpoint speakers = W::OpenEndpoint(0, 0, true);
    ASSERT_TRUE(speakers);
    LogCapture log;
    EXPECT_FALSE(W::TryInitializeLoopback(speakers.endpoint.Get(), speakers.client.Get()));
    EXPECT_EQ(log.Texts(google::GLOG_WARNING),
              (std::vector<std::string>{"Format is (48000 Hz 32 Bit 2 Ch)",
                                        "Can't initialize IAudioClient objects with use loopback ( Error: 0x8007000e "
                                        "ErrorDescription: Not enough memory resources are available to complete "
                                        "this operation.\r\n )"}));
    // Exactly eight attempts: fewer would leave a fault for this call, and a
    // ninth would have initialised the client.
    EXPECT_EQ(speakers.client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, W::kBufferDuration, 0,
                                          nullptr, nullptr),
              E_POINTER);
}

// Item 0 takes the speakers in loopback if that works and otherwise the default microphone; a
// numbered item takes its microphone. The client comes back initialised, ready for its capture
// service and for Start.
TEST_F(EndpointTest, CreateWasapiObjectsInitialisesTheChosenStream)
{
    struct Case {
        const char* name;
        bool speakers;
        std::uint16_t item;
        std::string endpoint;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"system sound", true, 0, kSpeakers, {}},
        {"numbered microphone", true, 1, kMic1, {}},
        // Without a render endpoint item 0 falls back to the default
        // capture endpoint, without the loopback flag.
        {"no speakers", false, 0, kMic2, {kNoSpeakersLine, kNoLoopbackLine}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WinSim::Reset();
        TestSupport::ComScope com; // a fresh machine forgets every thread's COM entry
        SpeakersAndTwoMics();
        if (!c.speakers) {
            // Removed after the common set-up, so the microphones are the same as in the other
            // cases.
            WinSim::RemoveEndpoint(kSpeakers);
        }
        {
            ComPtr<IMMDevice> endpoint;
            ComPtr<IAudioClient> client;
            LogCapture log;
            ASSERT_TRUE(W::CreateWasapiObjects(0, c.item, &endpoint, &client));
            EXPECT_EQ(IdOf(endpoint.Get()), c.endpoint);
            EXPECT_EQ(WinSim::InitializedClients(c.endpoint), 1);
            // The fallback succeeds, but the failed search for the speakers still leaves its two
            // ERROR lines.
            EXPECT_EQ(log.Texts(google::GLOG_ERROR), c.errors);
            // A capture service exists exactly on a capture stream, which a
            // render endpoint only gives in loopback.
            ComPtr<IAudioCaptureClient> capture;
            EXPECT_EQ(client->GetService(IID_IAudioCaptureClient, capture.PutVoid()), S_OK);
            EXPECT_EQ(client->Start(), S_OK);
            EXPECT_EQ(WinSim::OpenStreams(c.endpoint), 1);
        }
        // Leaving the scope releases the started client without a Stop, and that alone closes the
        // stream.
        EXPECT_EQ(WinSim::OpenStreams(c.endpoint), 0);
        EXPECT_EQ(WinSim::LiveComObjects(), 0);
    }
}

// Each block fails one step later or at another call, and checks what the out-parameters hold
// afterwards. An object obtained before the failure stays with the caller, so a filled endpoint or
// client is no sign of success; only the returned bool is.
TEST_F(EndpointTest, CreateWasapiObjectsFailuresKeepWhatWasObtained)
{
    SpeakersAndTwoMics();
    {
        ComPtr<IMMDevice> endpoint;
        ComPtr<IAudioClient> client;
        LogCapture log;
        EXPECT_FALSE(W::CreateWasapiObjects(5, 3, &endpoint, &client));
        EXPECT_TRUE(
            log.Contains(google::GLOG_ERROR, "Can't create WASAPI objects (device: 0, item: 0) with use loopback"));
        EXPECT_FALSE(endpoint);
    }
    {
        // Let the loopback probe's eight attempts through, fail the real one.
        WinSim::FailCallAfter("IAudioClient::Initialize", AUDCLNT_E_DEVICE_IN_USE, 8, 1, kMic2);
        ComPtr<IMMDevice> endpoint;
        ComPtr<IAudioClient> client;
        LogCapture log;
        EXPECT_FALSE(W::CreateWasapiObjects(0, 2, &endpoint, &client));
        EXPECT_TRUE(log.Contains(google::GLOG_INFO,
                                 "Can't initialize an audio client (device: 0, item: 2, 96000 Hz 32 Bit 2)"));
        EXPECT_EQ(IdOf(endpoint.Get()), kMic2);
        // The client was activated and is handed over, but it is not initialised, as the next
        // check shows.
        EXPECT_TRUE(client);
        EXPECT_EQ(WinSim::InitializedClients(kMic2), 0);
    }
    {
        // The endpoint now takes only 8000 Hz mono, so the negotiation ends with no usable format
        // and Initialize is not what fails.
        WinSim::AddCaptureEndpoint(kMic1).Accepts({WinSim::AudioFormat::Pcm(8000, 1, 16)});
        ComPtr<IMMDevice> endpoint;
        ComPtr<IAudioClient> client;
        LogCapture log;
        EXPECT_FALSE(W::CreateWasapiObjects(0, 1, &endpoint, &client));
        EXPECT_TRUE(log.Contains(google::GLOG_WARNING, "Format is not supported"));
        EXPECT_EQ(IdOf(endpoint.Get()), kMic1);
    }
    EXPECT_EQ(WinSim::LiveComObjects(), 0);
    ComPtr<IMMDevice> endpoint;
    // A missing out-pointer gives false instead of being written through, for the client alone as
    // for both.
    EXPECT_FALSE(W::CreateWasapiObjects(0, 1, &endpoint, nullptr));
    EXPECT_FALSE(W::CreateWasapiObjects(0, 1, nullptr, nullptr));
}

TEST_F(EndpointTest, CanCaptureNamesTheAddressWhenItCannot)
{
    SpeakersAndTwoMics();
    EXPECT_TRUE(W::CanCapture(0, 0));
    EXPECT_TRUE(W::CanCapture(0, 1));
    // The highest device number changes nothing, since the item alone selects the endpoint.
    EXPECT_TRUE(W::CanCapture(0xFFFF, 2));

    LogCapture log;
    EXPECT_FALSE(W::CanCapture(0, 3));
    // The order shows the path of one call: the loopback question opens the address and fails, the
    // ordinary opening fails on the same item, and CanCapture closes with the address it was asked
    // about.
    EXPECT_EQ(log.Texts(google::GLOG_ERROR),
              (std::vector<std::string>{NoSuchItemLine(3, true),
                                        "Can't create WASAPI objects (device: :0, item: 3 ) with use loopback",
                                        NoSuchItemLine(3, false),
                                        "Can't create WASAPI objects (device: 0, item: 0) with use loopback",
                                        "Can't Init (device: 0, item: 3)"}));

    // Cleared so that the next comparison sees only the lines of its own call.
    log.Clear();
    // The client initialises but gives no capture service. That has its own line, without "Can't
    // Init", and the initialised client must still be released.
    WinSim::FailCall("IAudioClient::GetService", E_NOINTERFACE, 1, kMic1);
    EXPECT_FALSE(W::CanCapture(0, 1));
    EXPECT_EQ(log.Texts(google::GLOG_ERROR), std::vector<std::string>{"Can't get service (device: 0, item: 1)"});
    EXPECT_EQ(WinSim::InitializedClients(kMic1), 0);
    EXPECT_EQ(WinSim::LiveComObjects(), 0);
}

// Asked by its id, the answer is about that endpoint whatever the item
// number says; the item only tells whether the line is the loopback one.
TEST_F(EndpointTest, CanCaptureEndpointAsksTheEndpointOfTheId)
{
    SpeakersAndTwoMics();
    struct Case {
        std::string id;
        std::uint16_t item;
        bool recordable;
        std::vector<std::string> errors;
    };
    // Item 0 asks for loopback only where the endpoint allows it: on a microphone's id it still
    // records as an ordinary capture stream. With any other item the speakers initialise without
    // the loopback flag, so the failure comes at the capture service and not at the opening.
    const Case cases[] = {
        {kSpeakers, 0, true, {}},
        {kMic1, 1, true, {}},
        // Item 9 names nothing; the endpoint of the id still records.
        {kMic1, 9, true, {}},
        {kMic2, 0, true, {}},
        // Not the loopback item: an output gives no capture stream.
        {kSpeakers, 3, false, {"Can't get service (device: 0, item: 3)"}},
        {"{no-such-endpoint}",
         1,
         false,
         {"Can't open an audio endpoint (device: 0, item: 1, id: {no-such-endpoint}): "
          "IMMDeviceEnumerator::GetDevice failed ( Error: 0x80070490 )",
          "Can't Init (device: 0, item: 1)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " item " << c.item);
        LogCapture log;
        // The ids are ASCII, so widening them one character at a time is enough.
        EXPECT_EQ(W::CanCaptureEndpoint(std::wstring(c.id.begin(), c.id.end()), 0, c.item), c.recordable);
        EXPECT_EQ(log.Texts(google::GLOG_ERROR), c.errors);
        EXPECT_EQ(WinSim::LiveComObjects(), 0);
    }
    EXPECT_EQ(WinSim::InitializedClients(kSpeakers), 0);
}

TEST_F(EndpointTest, DeviceFormatIsThePlainPartOfTheNegotiatedOne)
{
    SpeakersAndTwoMics();
    struct Case {
        std::uint16_t item;
        WORD channels;
        DWORD rate;
        WORD bits;
    };
    // Item 0 is the speakers' format (loopback), items 1 and 2 the mics'.
    const Case cases[] = {{0, 2, 48000, 32}, {1, 1, 44100, 16}, {2, 2, 96000, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        // Eight guard bytes behind the structure. The negotiated format is an extensible one with
        // 22 more bytes, which a copy of the full length would write over the guard.
        unsigned char bytes[sizeof(WAVEFORMATEX) + 8];
        std::memset(bytes, 0x5A, sizeof(bytes));
        ASSERT_TRUE(W::GetDeviceFormat(0, c.item, reinterpret_cast<WAVEFORMATEX*>(bytes)));
        WAVEFORMATEX format;
        std::memcpy(&format, bytes, sizeof(format));
        // Tag and cbSize still describe the extensible format although the extension is not
        // copied. Code that gets this structure must not read the 22 bytes announced behind it.
        EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
        EXPECT_EQ(format.nChannels, c.channels);
        EXPECT_EQ(format.nSamplesPerSec, c.rate);
        EXPECT_EQ(format.wBitsPerSample, c.bits);
        // Derived fields have to match the rest: 2 channels of 32 bits are 8 bytes a frame, at
        // 48000 Hz 384000 bytes a second.
        EXPECT_EQ(format.nBlockAlign, c.channels * c.bits / 8);
        EXPECT_EQ(format.nAvgBytesPerSec, c.rate * format.nBlockAlign);
        EXPECT_EQ(format.cbSize, 22);
        // 18 bytes and not one more.
        for (std::size_t i = 18; i < sizeof(bytes); ++i) {
            EXPECT_EQ(bytes[i], 0x5A) << i;
        }
    }

    LogCapture log;
    WAVEFORMATEX untouched;
    // Filled with a pattern so that a write on a failed call shows; the whole structure is
    // compared, not single fields.
    std::memset(&untouched, 0x5A, sizeof(untouched));
    const WAVEFORMATEX before = untouched;
    EXPECT_FALSE(W::GetDeviceFormat(3, 4, &untouched));
    EXPECT_TRUE(log.Contains(google::GLOG_ERROR, "Can't create WASAPI objects (device: 3, item: 4) with use loopback"));
    EXPECT_EQ(std::memcmp(&untouched, &before, sizeof(untouched)), 0);
    // A count of -1 makes the fault permanent. Without the property store there is no device
    // format, and the caller's structure stays as it was.
    WinSim::FailCall("IMMDevice::OpenPropertyStore", E_FAIL, -1, kMic1);
    EXPECT_FALSE(W::GetDeviceFormat(0, 1, &untouched));
    EXPECT_EQ(std::memcmp(&untouched, &before, sizeof(untouched)), 0);
    EXPECT_FALSE(W::GetDeviceFormat(0, 1, nullptr));
    EXPECT_EQ(WinSim::LiveComObjects(), 0);
}

TEST_F(EndpointTest, DefaultFormatInitialisesOnTheAddress)
{
    SpeakersAndTwoMics();
    EXPECT_TRUE(W::CanInitializeDefaultFormat(0, 0));
    EXPECT_TRUE(W::CanInitializeDefaultFormat(0, 1));
    EXPECT_TRUE(W::CanInitializeDefaultFormat(0, 2));
    // Each yes came from a client that was really initialised; none may be left on the speakers.
    EXPECT_EQ(WinSim::InitializedClients(kSpeakers), 0);
    EXPECT_EQ(WinSim::LiveComObjects(), 0);

    // The engine refuses the format it reports: negotiation fails.
    WinSim::AddCaptureEndpoint(kMic1).Accepts({WinSim::AudioFormat::Pcm(8000, 1, 16)});
    EXPECT_FALSE(W::CanInitializeDefaultFormat(0, 1));
    // The real initialisation fails after the loopback probe's attempts.
    WinSim::FailCallAfter("IAudioClient::Initialize", AUDCLNT_E_DEVICE_IN_USE, 8, 1, kMic2);
    // The single fault is used up by this call, so the same question succeeds right after it.
    EXPECT_FALSE(W::CanInitializeDefaultFormat(0, 2));
    EXPECT_TRUE(W::CanInitializeDefaultFormat(0, 2));

    // Item 0 always looks for the render endpoint, also without one.
    WinSim::RemoveEndpoint(kSpeakers);
    LogCapture log;
    // Here item 0 does not fall back to the default microphone, unlike in CreateWasapiObjects,
    // although one is present.
    EXPECT_FALSE(W::CanInitializeDefaultFormat(0, 0));
    // The same pair appears twice because one call looks for the speakers two times, and each
    // search logs its own failure.
    EXPECT_EQ(log.Texts(google::GLOG_ERROR),
              (std::vector<std::string>{kNoSpeakersLine, kNoLoopbackLine, kNoSpeakersLine, kNoLoopbackLine}));
    EXPECT_EQ(WinSim::LiveComObjects(), 0);
}

TEST_F(EndpointTest, ErrorTextCarriesTheCodeAndTheSystemsMessage)
{
    WinSim::SetMessageText(static_cast<std::uint32_t>(AUDCLNT_E_NOT_INITIALIZED), L"Not initialized.\r\n");
    struct Case {
        HRESULT code;
        std::string text;
    };
    // When the system has no text, the result is a fixed phrase without the code. Callers that
    // need the code in every case use CallFailureText.
    const Case cases[] = {
        {E_FAIL, " ( Error: 0x80004005 ErrorDescription: Unspecified error\r\n )"},
        {AUDCLNT_E_NOT_INITIALIZED, " ( Error: 0x88890001 ErrorDescription: Not initialized.\r\n )"},
        {E_INVALIDARG, " ( Error: 0x80070057 ErrorDescription: The parameter is incorrect.\r\n )"},
        // No text for the code.
        {AUDCLNT_E_DEVICE_IN_USE, "Error execute FormatMessage"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(W::HResultToText(c.code), c.text);
    }
    // The wide message is turned into UTF-8: the one character U+00FC becomes the two bytes C3 BC.
    // The expected literal is split after them because "be" are hex digits and would otherwise be
    // read as part of the \xbc escape.
    WinSim::SetMessageText(0x80004005u, L"Fehler \u00fcberall\r\n");
    EXPECT_EQ(W::HResultToText(E_FAIL), " ( Error: 0x80004005 ErrorDescription: Fehler \xc3\xbc"
                                        "berall\r\n )");
    // A failing FormatMessageW reads the same as a code without a text.
    WinSim::FailCall("FormatMessageW", ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(W::HResultToText(E_FAIL), "Error execute FormatMessage");
}

// What other log lines append: the same text, and the code alone where the
// system has none, so that no failure is logged without its code.
TEST_F(EndpointTest, FailureTextNamesTheCodeAlsoWithoutTheSystemsMessage)
{
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    };
    // System error numbers are written in hex as well: 1450 appears as 0x5aa. The texts are made
    // while the table is built, before the fault below is set.
    const Case cases[] = {
        {"a code with a message", CallFailureText(E_FAIL),
         " ( Error: 0x80004005 ErrorDescription: Unspecified error\r\n )"},
        {"a code without one", CallFailureText(AUDCLNT_E_DEVICE_IN_USE), " ( Error: 0x8889000a )"},
        {"a system error number", SystemErrorText(ERROR_ACCESS_DENIED),
         " ( Error: 0x5 ErrorDescription: Access is denied.\r\n )"},
        {"a system error number without a message", SystemErrorText(1450), " ( Error: 0x5aa )"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, c.expected) << c.what;
    }
    WinSim::FailCall("FormatMessageW", ERROR_NOT_ENOUGH_MEMORY);
    // E_FAIL had its message in the table above; with the message call failing, the code is still
    // written.
    EXPECT_EQ(CallFailureText(E_FAIL), " ( Error: 0x80004005 )");
}

// Each platform call on the way fails in turn, always: every operation says
// no, logs, and leaves no object behind.
TEST_F(EndpointTest, EveryFailingCallIsSurvived)
{
    const char* calls[] = {
        "CLSIDFromString",
        "CoCreateInstance",
        "IMMDeviceEnumerator::EnumAudioEndpoints",
        "IMMDeviceCollection::Item",
        "IMMDeviceEnumerator::GetDefaultAudioEndpoint",
        "IMMDevice::Activate",
        "IMMDevice::OpenPropertyStore",
        "IPropertyStore::GetValue",
        "IAudioClient::IsFormatSupported",
        "IAudioClient::Initialize",
        "IAudioClient::GetService",
    };
    for (const char* call : calls) {
        SCOPED_TRACE(call);
        for (std::uint16_t item : {0, 1}) {
            SCOPED_TRACE(item);
            WinSim::Reset();
            TestSupport::ComScope com; // a fresh machine forgets every thread's COM entry
            SpeakersAndTwoMics();
            WinSim::FailCall(call, E_FAIL, -1);
            // Item 0 never uses the capture list and item 1 never asks for a default endpoint, so
            // for those pairs the fault is not met and everything must succeed.
            const bool reachesCall =
                !(item == 0 && (std::strcmp(call, "IMMDeviceEnumerator::EnumAudioEndpoints") == 0 ||
                                std::strcmp(call, "IMMDeviceCollection::Item") == 0)) &&
                !(item == 1 && std::strcmp(call, "IMMDeviceEnumerator::GetDefaultAudioEndpoint") == 0);
            // GetService is called only by CanCapture; the other two operations do not notice when
            // it fails.
            const bool needed = std::strcmp(call, "IAudioClient::GetService") != 0;
            WAVEFORMATEX format;
            {
                LogCapture log;
                // CanCapture needs every call on its path, so it says yes exactly when the fault
                // is not reached.
                EXPECT_NE(W::CanCapture(0, item), reachesCall);
                // The format is read without keeping an initialised client, so it survives a
                // failing Initialize. With that fault on item 1, CanCapture gives false,
                // GetDeviceFormat true and CanInitializeDefaultFormat false.
                EXPECT_EQ(W::GetDeviceFormat(0, item, &format),
                          !reachesCall || !needed || std::strcmp(call, "IAudioClient::Initialize") == 0);
                EXPECT_EQ(W::CanInitializeDefaultFormat(0, item), !reachesCall || !needed);
                // CanCapture fails whenever the call is reached, so at least one ERROR line is due
                // even where the other two succeed.
                if (reachesCall) {
                    EXPECT_FALSE(log.Texts(google::GLOG_ERROR).empty());
                }
            }
            EXPECT_EQ(WinSim::LiveComObjects(), 0);
            // Strings and formats that the platform allocates for the caller have to be freed on
            // the failing ways too, not only the COM objects.
            EXPECT_EQ(WinSim::LiveTaskMemBlocks(), 0);
        }
    }
}
