/// @file
/// Format descriptions a stream hands to its consumer.
#pragma once

#include <Quorvex/Conf/ChannelLayout.h>
#include <Quorvex/Conf/SampleFormats.h>
#include <Quorvex/HostExport.h>
#include <Quorvex/RefCountable.h>

#include <boost/intrusive_ptr.hpp>

#include <cstdint>

namespace Quorvex {
namespace Conf {

/// What a stream carries.
enum class MediaType : std::int32_t {
    Unknown = 0, ///< not said
    Audio = 1,   ///< audio blocks (Proc::IDataAudio)
    Video = 2,   ///< video frames
};

/// The format of a stream's blocks, for its consumer.
class QUORVEX_HOST_API IFormatCodec : public IRefCountable {
public:
    /// What kind of media the blocks hold.
    virtual MediaType GetMediaType() const = 0;
};

/// The format of a stream's audio blocks: rate, sample format and channel layout.
class QUORVEX_HOST_API IFormatCodecAudio : public IFormatCodec {
public:
    /// A new, empty description: rate 0, no format, no layout.
    static boost::intrusive_ptr<IFormatCodecAudio> Create();

    /// Sets the frames per second.
    virtual void SetSampleRate(std::int32_t sampleRate) = 0;
    /// Frames per second.
    virtual std::int32_t GetSampleRate() const = 0;
    /// Sets how one sample is stored.
    virtual void SetSampleFormat(SampleFormats format) = 0;
    /// How one sample is stored.
    virtual SampleFormats GetSampleFormat() const = 0;
    /// Sets which speakers the channels are for.
    virtual void SetChannelLayout(ChannelLayout layout) = 0;
    /// Which speakers the channels are for.
    virtual ChannelLayout GetChannelLayout() const = 0;
    /// The channel count of the layout.
    virtual std::int32_t GetChannels() const = 0;
};

} // namespace Conf
} // namespace Quorvex
