// The framework's audio blocks.
#pragma once

#include <Quorvex/Conf/SampleInfo.h>
#include <Quorvex/HostExport.h>
#include <Quorvex/Proc/Data.h>

#include <boost/intrusive_ptr.hpp>

#include <cstddef>

namespace Quorvex {
namespace Proc {

class QUORVEX_HOST_API DataAudioFF {
public:
    // A new block holding its own copy of `bytes` bytes of samples described
    // by `info`; the caller may reuse or free `data` at once. The frame
    // count is the whole frames in the bytes, the duration what they cover
    // at the rate; time stamp 0. Null when `data` is null and `bytes` is not
    // 0, or when the copy cannot be allocated.
    static boost::intrusive_ptr<IDataAudio> CreateByBuffer(const Conf::SampleInfo& info, const void* data,
                                                           std::size_t bytes);
    // A new block over `buffer` itself, without a copy: the block keeps a
    // reference, and its frame count is the whole frames in the buffer's size
    // at the time of the call. Whoever filled the buffer must not change it
    // afterwards. Null for a null buffer, or one without data but with a size.
    static boost::intrusive_ptr<IDataAudio> CreateByBuffer(const Conf::SampleInfo& info,
                                                           boost::intrusive_ptr<IBuffer> buffer);

    DataAudioFF() = delete;
};

} // namespace Proc
} // namespace Quorvex
