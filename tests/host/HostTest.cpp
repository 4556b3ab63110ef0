// The host stand-in's services that the library leans on: blocks owning
// their samples, reference counts, text conversion, COM entry and the hidden
// window pumped by the Qt loop.
#include <Quorvex/Core/CoInitializer.h>
#include <Quorvex/Core/Property.h>
#include <Quorvex/Core/StringConversion.h>
#include <Quorvex/Exception.h>
#include <Quorvex/Proc/DataAudioFF.h>
#include <Quorvex/Util/FakeWindow.h>
#include <Quorvex/Util/StringConversion.h>
#include <WinSim/System.h>
#include <winsim/winuser.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include "common/Utf8Cases.h"

#include <cstring>
#include <thread>
#include <vector>

namespace {

// The tests count on a frame of 4 bytes, two channels of 16 bits: 12 bytes are expected to make 3
// frames.
Quorvex::Conf::SampleInfo Stereo16(int rate)
{
    Quorvex::Conf::SampleInfo info;
    info.Init(static_cast<Quorvex::Conf::SampleFormats>(1), rate, static_cast<Quorvex::Conf::ChannelLayout>(2));
    return info;
}

TEST(HostBlocks, CreateByBufferOwnsItsCopy)
{
    std::vector<short> samples = {1, -1, 2, -2, 3, -3};
    auto block =
        Quorvex::Proc::DataAudioFF::CreateByBuffer(Stereo16(48000), samples.data(), samples.size() * sizeof(short));
    ASSERT_NE(nullptr, block);
    std::fill(samples.begin(), samples.end(), 0); // the caller reuses its buffer at once
    EXPECT_EQ(3, block->GetFrameCount());
    EXPECT_EQ(48000, block->GetSampleRate());
    auto buffer = block->GetBuffer();
    ASSERT_NE(nullptr, buffer);
    ASSERT_EQ(12u, buffer->GetSize());
    const short expected[] = {1, -1, 2, -2, 3, -3};
    // Compared with a separate array because samples is all zeros by now; a block that had merely
    // kept the pointer would fail here.
    EXPECT_EQ(0, std::memcmp(expected, buffer->GetData(), sizeof(expected)));

    block->SetTimeStamp(-40);
    EXPECT_EQ(-40, block->GetTimeStamp());
    // Null data is refused when a size is claimed for it, yet with size 0 it gives a valid block
    // of no frames.
    EXPECT_EQ(nullptr, Quorvex::Proc::DataAudioFF::CreateByBuffer(Stereo16(48000), nullptr, 4));
    auto empty = Quorvex::Proc::DataAudioFF::CreateByBuffer(Stereo16(48000), nullptr, 0);
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(0, empty->GetFrameCount());
}

// A buffer of the caller's own, counted so that the test sees it released.
class CallerBuffer : public Quorvex::RefCounted<Quorvex::Proc::IBuffer> {
public:
    // The counter belongs to the test, because it is read after the buffer itself is gone.
    CallerBuffer(std::vector<unsigned char> bytes, int* destroyed) : m_bytes(std::move(bytes)), m_destroyed(destroyed)
    {}
    ~CallerBuffer() override { ++*m_destroyed; }
    std::size_t GetSize() const override { return m_bytes.size(); }
    // The interface wants a writable pointer from a const method, hence the cast. An empty buffer
    // answers null, as data() of an empty vector need not be null.
    void* GetData() const override { return m_bytes.empty() ? nullptr : const_cast<unsigned char*>(m_bytes.data()); }

private:
    std::vector<unsigned char> m_bytes;
    int* m_destroyed;
};

TEST(HostBlocks, CreateByBufferOverACallersBufferSharesItWithoutACopy)
{
    int destroyed = 0;
    const struct {
        std::size_t bytes;
        std::int32_t frames;
    } cases[] = {{12, 3}, {14, 3}, {0, 0}}; // a trailing part frame does not count
    // At 4 bytes a frame, 14 bytes hold 3 frames and 2 bytes over; GetFrameCount leaves those out,
    // while GetDataSize still reports 14.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        boost::intrusive_ptr<Quorvex::Proc::IBuffer> buffer(
            new CallerBuffer(std::vector<unsigned char>(c.bytes, 7), &destroyed));
        // destroyed adds up over the cases, so each one is judged by the difference from here.
        const int before = destroyed;
        {
            auto block = Quorvex::Proc::DataAudioFF::CreateByBuffer(Stereo16(44100), buffer);
            ASSERT_NE(nullptr, block);
            // The same address shows that the samples are shared, not copied.
            EXPECT_EQ(buffer.get(), block->GetBuffer().get());
            EXPECT_EQ(c.frames, block->GetFrameCount());
            EXPECT_EQ(c.bytes, block->GetDataSize());
            // The duration is in whole microseconds, rounded down: 3 frames at 44100 give 68. The
            // long long factor keeps the product in 64 bits.
            EXPECT_EQ(c.frames * 1000000LL / 44100, block->GetDuration());
            // Gives up the caller's reference and leaves the block as the only owner; the buffer
            // must then go when the block does, at the end of this scope.
            buffer.reset();
            EXPECT_EQ(before, destroyed) << "the block keeps the buffer alive";
        }
        EXPECT_EQ(before + 1, destroyed);
    }
    EXPECT_EQ(nullptr, Quorvex::Proc::DataAudioFF::CreateByBuffer(Stereo16(44100), nullptr));
}

TEST(HostBlocks, IntrusivePointersCountAndReleaseAtZero)
{
    auto block = Quorvex::Proc::DataAudioFF::CreateByBuffer(Stereo16(8000), nullptr, 0);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(1u, block->GetRefCount());
    {
        auto second = block; // NOLINT(performance-unnecessary-copy-initialization): the copy's count is the case
        EXPECT_EQ(2u, block->GetRefCount());
    }
    EXPECT_EQ(1u, block->GetRefCount());
    Quorvex::RefCountImpl counter;
    // Raised to 1 before the copy, so that a copied count would show as 1. Such a copy would carry
    // a reference that nobody holds.
    counter.AddRefImpl();
    Quorvex::RefCountImpl copy(counter);   // NOLINT(performance-unnecessary-copy-initialization): the case
    EXPECT_EQ(0u, copy.GetRefCountImpl()); // a copy is a new object
    EXPECT_EQ(0u, counter.ReleaseImpl());
}

TEST(HostText, ConversionsAreLossless)
{
    // Mixes sequences of one to four bytes; the four-byte one needs a surrogate pair in 16-bit
    // wide text.
    const std::string utf8 = "Mikrofon (\xC3\xA4\xE2\x82\xAC\xF0\x9F\x8E\xA4)";
    std::wstring wide = Quorvex::Core::WstringFromUtf8(utf8);
    EXPECT_EQ(utf8, Quorvex::Core::Utf8FromWstring(wide));
    EXPECT_EQ(utf8, Quorvex::Util::QStringToUtf8(Quorvex::Util::Utf8ToQString(utf8)));
    // The explicit length keeps the embedded null and what follows; built from the bare literal,
    // the string would end after the first letter.
    EXPECT_EQ(std::string("a\0b", 3),
              Quorvex::Util::QStringToUtf8(Quorvex::Util::Utf8ToQString(std::string("a\0b", 3))));
    // A surrogate without its partner has no UTF-8 form and becomes U+FFFD, the replacement
    // character.
    EXPECT_EQ("\xEF\xBF\xBD", Quorvex::Core::Utf8FromWstring(std::wstring(1, static_cast<wchar_t>(0xD800))));
}

TEST(HostText, Utf8IsReadStrictlyWithEachIllFormedPartReplaced)
{
    testsupport::ExpectReadsUtf8AsTheCasesSay(&Quorvex::Core::WstringFromUtf8);
}

TEST(HostText, WideTextIsWrittenAsUtf8WithLoneSurrogatesReplaced)
{
    testsupport::ExpectWritesUtf8AsTheCasesSay(&Quorvex::Core::Utf8FromWstring);
}

TEST(HostText, EveryScalarValueRoundTrips)
{
    testsupport::ExpectEveryScalarValueRoundTrips(&Quorvex::Core::WstringFromUtf8, &Quorvex::Core::Utf8FromWstring);
}

TEST(HostCore, EmptyPropertyAndCallStack)
{
    Quorvex::Core::Property property("");
    EXPECT_TRUE(property.IsEmpty());
    EXPECT_FALSE(Quorvex::GetCallStack().empty());
}

TEST(HostCore, CoInitializerEntersComForItsLifetime)
{
    // COM entry is counted per thread, so a new thread starts from 0 whatever the test's own
    // thread has done before.
    std::thread([] {
        EXPECT_EQ(0, WinSim::ComEntryCount());
        {
            Quorvex::Core::CoInitializer com;
            EXPECT_TRUE(com.Succeeded());
            EXPECT_EQ(1, WinSim::ComEntryCount());
        }
        EXPECT_EQ(0, WinSim::ComEntryCount());
    }).join();
}

class RecordingWindow : public Quorvex::Util::FakeWindow {
public:
    // Hands the base a default callback; this class takes its messages through the override
    // instead.
    RecordingWindow() : FakeWindow(Callback()) {}
    void OnMessage(unsigned int message, unsigned long long wParam, long long lParam) override
    {
        // Other messages are ignored, so only the posted one ends the wait in the test.
        if (message == WM_USER + 7) {
            // Adding the two parameters shows that both arrived: 40 + 2 gives 42.
            received.push_back(static_cast<long long>(wParam) + lParam);
        }
    }
    std::vector<long long> received;
};

TEST(HostWindow, PostedMessagesReachTheHandlerFromTheQtLoop)
{
    RecordingWindow window;
    ASSERT_NE(nullptr, window.GetHandle());
    // Posting only queues the message; the handler runs later, when the Qt loop pumps this
    // thread's queue.
    ASSERT_TRUE(PostMessageW(reinterpret_cast<HWND>(window.GetHandle()), WM_USER + 7, 40, 2));
    EXPECT_TRUE(window.received.empty()); // nothing before the loop runs
    QElapsedTimer timer;
    timer.start();
    // The 5 second limit turns a lost message into a failed check instead of a hang.
    while (window.received.empty() && timer.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(std::vector<long long>{42}, window.received);
}

} // namespace
