// The reader as a host stream: format, position, reading, what a live
// stream refuses, termination and its reference count.
#include "Win/Reader/reader/ReaderFixture.h"

#include <Quorvex/Sonara/RecordingStream.h>

#include <gtest/gtest.h>

using namespace readertest;
namespace Sonara = Quorvex::Sonara;
namespace Conf = Quorvex::Conf;
using Quorvex::Sonara::RecordingStream;
using StreamPtr = boost::intrusive_ptr<RecordingStream>;

TEST(RecordingStream, DescribesTheReadersQuality)
{
    struct Case {
        AudioQuality quality;
        std::int32_t rate;
        Conf::ChannelLayout layout;
    };
    for (const Case& c : {Case{Sonara::Stereo44100, 44100, Conf::ChannelLayoutStereo},
                          Case{Sonara::Mono11025, 11025, Conf::ChannelLayoutMono},
                          Case{Sonara::Stereo96000, 96000, Conf::ChannelLayoutStereo}}) {
        SCOPED_TRACE(c.rate);
        ScriptedReader r;
        // The scripted reader has to be made before the stream, which takes it in its constructor.
        r.Make(c.quality);
        const StreamPtr stream(new RecordingStream(r.reader));
        const auto codec = stream->GetFormatCodec();
        ASSERT_NE(codec, nullptr);
        EXPECT_EQ(codec->GetSampleRate(), c.rate);
        EXPECT_EQ(codec->GetChannelLayout(), c.layout);
        EXPECT_EQ(codec->GetSampleFormat(), Conf::SampleFormatS16);
        // `codec` is still held here, so the second object cannot reuse its address and differing
        // pointers do mean differing objects.
        EXPECT_NE(stream->GetFormatCodec(), codec); // a new description each time

        const auto base = stream->GetFormatCodecBase();
        ASSERT_NE(base, nullptr);
        EXPECT_EQ(base->GetMediaType(), Conf::MediaType::Audio);
        // The cast pointer owns nothing; `base` must stay alive for as long as `audio` is used.
        const auto* audio = dynamic_cast<const Conf::IFormatCodecAudio*>(base.get());
        ASSERT_NE(audio, nullptr);
        EXPECT_EQ(audio->GetSampleRate(), c.rate);
    }
}

TEST(RecordingStream, ReadsTheReadersBlocksAndFollowsItsPosition)
{
    ScriptedReader r;
    r.script->silenceFrames = 0;
    r.Make(Sonara::Stereo48000);
    const StreamPtr stream(new RecordingStream(r.reader));
    EXPECT_EQ(stream->Read(), nullptr); // not started
    EXPECT_EQ(stream->GetPosition(), 0);

    stream->Start();
    EXPECT_TRUE(r.reader->IsRunning());
    EXPECT_EQ(stream->GetPosition(), 0);
    // 9600 frames at 48000 per second last 200 ms, which matches the block's last argument.
    r.script->Push({Constant(2, 9600, 11, 200.0)});
    const Block first = stream->Read();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(AllEqual(SamplesOf(first), 11));
    // The first block defines the origin, so reading it leaves the position at 0.
    EXPECT_EQ(stream->GetPosition(), 0);

    r.script->Push({Constant(2, 9600, 12, 200.0)});
    // ReadStream takes the next block from the same reader as Read and moves the position too. The
    // position is the timestamp minus 5000000: 5199999 gives 199999.
    const boost::intrusive_ptr<Quorvex::Proc::IData> second = stream->ReadStream();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetTimeStamp(), 5000000 + 199999);
    EXPECT_EQ(second->GetMediaType(), Conf::MediaType::Audio);
    EXPECT_EQ(stream->GetPosition(), 199999);

    // A live stream has no length and cannot seek.
    const StreamPtr origin(new RecordingStream(r.reader));
    // `origin` is a second stream on the same reader. The seek is refused, the position stays at
    // 199999, and the count of 1 below shows that `stream` keeps no reference to `origin`.
    stream->RequestSeek(0, origin);
    stream->DoSeek();
    EXPECT_FALSE(stream->GetSeekResult());
    EXPECT_EQ(origin->GetRefCount(), 1u);
    EXPECT_EQ(stream->GetPosition(), 199999);
    EXPECT_EQ(stream->GetDuration(), 0);
    EXPECT_TRUE(stream->GetSettings().IsEmpty());
    EXPECT_TRUE(stream->GetStatistic().IsEmpty());

    stream->Stop();
    EXPECT_FALSE(r.reader->IsRunning());
    // Stopping brings back the state before Start: position 0 and no block from Read.
    EXPECT_EQ(stream->GetPosition(), 0);
    EXPECT_EQ(stream->Read(), nullptr);
}

TEST(RecordingStream, TerminatingKeepsTheReaderGoing)
{
    ScriptedReader r;
    r.Make(Sonara::Stereo48000);
    const StreamPtr stream(new RecordingStream(r.reader));
    EXPECT_FALSE(stream->IsTerminated());
    stream->Start();
    // Terminate sets a state that can be queried, but does not stop the reader: a block pushed
    // afterwards is still delivered. Ending the recording takes Stop.
    stream->Terminate();
    EXPECT_TRUE(stream->IsTerminated());
    EXPECT_TRUE(r.reader->IsRunning());
    r.script->Push({Constant(2, 9600, 13, 200.0)});
    const Block block = stream->Read();
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(AllEqual(SamplesOf(block), 13));

    // The terminated state is copied and the reference count is not. This copy lives on the stack
    // with a count of 0, so it must not be put into an intrusive_ptr, whose release would delete
    // it.
    const RecordingStream copy(*stream);
    EXPECT_TRUE(copy.IsTerminated());
    EXPECT_EQ(copy.GetRefCount(), 0u); // a copy is a new object
    stream->Stop();
}

TEST(RecordingStream, LastReferenceDeletesTheStreamButNotASharedReader)
{
    ScriptedReader r;
    r.Make(Sonara::Stereo48000);
    r.reader->Start();
    // A raw pointer, so that each step of the count is visible: a new stream starts at 0 and the
    // first AddRef returns 1.
    auto* stream = new RecordingStream(r.reader);
    // One owner is the fixture, the other is the stream.
    EXPECT_EQ(r.reader.use_count(), 2);
    EXPECT_EQ(stream->AddRef(), 1u);
    EXPECT_EQ(stream->AddRef(), 2u);
    EXPECT_EQ(stream->Release(), 1u);
    EXPECT_EQ(stream->GetRefCount(), 1u);
    // The count reaches 0 and the stream deletes itself, so `stream` must not be used from here
    // on. The reader's use count falling from 2 to 1 is the evidence.
    EXPECT_EQ(stream->Release(), 0u);
    EXPECT_EQ(r.reader.use_count(), 1);
    EXPECT_TRUE(r.reader->IsRunning());
    r.reader->Stop();
}

TEST(RecordingStream, NullReaderIsRefused)
{
    // The check is in the constructor, so no stream without a reader comes into being.
    // EXPECT_THROW also accepts types derived from std::logic_error.
    EXPECT_THROW(RecordingStream(std::shared_ptr<AudioReader>()), std::logic_error);
}
