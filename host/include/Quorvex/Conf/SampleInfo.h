/// @file
/// A value describing sample data: format, rate and channel layout.
#pragma once

#include <Quorvex/Conf/ChannelLayout.h>
#include <Quorvex/Conf/SampleFormats.h>
#include <Quorvex/HostExport.h>

#include <cstddef>
#include <cstdint>

namespace Quorvex {
namespace Conf {

/// Describes sample data: its format, its rate and its channel layout.
class QUORVEX_HOST_API SampleInfo {
public:
    /// No format, rate 0, no layout.
    SampleInfo();

    /// Sets all three.
    void Init(SampleFormats format, std::int32_t sampleRate, ChannelLayout layout);

    /// How one sample is stored.
    SampleFormats GetSampleFormat() const;
    /// Frames per second.
    std::int32_t GetSampleRate() const;
    /// Which speakers the channels are for.
    ChannelLayout GetChannelLayout() const;
    /// The channel count of the layout.
    std::int32_t GetChannels() const;
    /// Whether the format keeps one plane a channel.
    bool IsPlanar() const;
    /// Bytes of one sample of one channel; 0 for no or an unknown format.
    std::size_t GetBytesPerSample() const;
    /// Bytes of one sample of every channel.
    std::size_t GetBytesPerFrame() const;
    /// A known format, a rate above zero and a layout with channels.
    bool IsValid() const;

    /// Same format, rate and layout.
    bool operator==(const SampleInfo& other) const;
    /// Not operator==.
    bool operator!=(const SampleInfo& other) const;

private:
    SampleFormats m_format;
    std::int32_t m_sampleRate;
    ChannelLayout m_layout;
};

} // namespace Conf
} // namespace Quorvex
