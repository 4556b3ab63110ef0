// Format descriptions a stream hands to its consumer.
#pragma once

#include <Quorvex/Conf/ChannelLayout.h>
#include <Quorvex/Conf/SampleFormats.h>
#include <Quorvex/HostExport.h>
#include <Quorvex/RefCountable.h>

#include <boost/intrusive_ptr.hpp>

#include <cstdint>

namespace Quorvex {
namespace Conf {

enum class MediaType : std::int32_t { Unknown = 0, Audio = 1, Video = 2 };

class QUORVEX_HOST_API IFormatCodec : public IRefCountable {
public:
    virtual MediaType GetMediaType() const = 0;
};

class QUORVEX_HOST_API IFormatCodecAudio : public IFormatCodec {
public:
    // A new, empty description: rate 0, no format, no layout.
    static boost::intrusive_ptr<IFormatCodecAudio> Create();

    virtual void SetSampleRate(std::int32_t sampleRate) = 0;
    virtual std::int32_t GetSampleRate() const = 0;
    virtual void SetSampleFormat(SampleFormats format) = 0;
    virtual SampleFormats GetSampleFormat() const = 0;
    virtual void SetChannelLayout(ChannelLayout layout) = 0;
    virtual ChannelLayout GetChannelLayout() const = 0;
    // The channel count of the layout.
    virtual std::int32_t GetChannels() const = 0;
};

} // namespace Conf
} // namespace Quorvex
