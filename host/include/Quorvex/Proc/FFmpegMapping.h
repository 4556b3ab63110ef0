// The framework's formats in FFmpeg's terms.
#pragma once

#include <Quorvex/Conf/ChannelLayout.h>
#include <Quorvex/Conf/SampleFormats.h>
#include <Quorvex/HostExport.h>

extern "C" {
#include <libavutil/samplefmt.h>
}

#include <cstdint>

namespace Quorvex {
namespace Proc {

// AV_SAMPLE_FMT_NONE for no or an unknown format.
QUORVEX_HOST_API AVSampleFormat SampleFormatFFMPEGFromQuorvex(Conf::SampleFormats format);
// FFmpeg's channel mask (AV_CH_* bits); 0 for no or an unknown layout.
QUORVEX_HOST_API std::uint64_t ChannelLayoutFFMPEGFromQuorvex(Conf::ChannelLayout layout);

} // namespace Proc
} // namespace Quorvex
