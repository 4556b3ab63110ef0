// The public face of the reader: every call goes to its implementation.
#include "Win/AudioReader_Impl.h"

namespace Quorvex {
namespace Sonara {

AudioReader::AudioReader(Impl* implementation) : impl(implementation) {}

AudioReader::~AudioReader()
{
    Stop();
    delete impl;
}

void AudioReader::Start()
{
    impl->Start();
}

void AudioReader::Stop()
{
    impl->Stop();
}

bool AudioReader::IsRunning() const
{
    return impl->running;
}

boost::intrusive_ptr<Proc::IDataAudio> AudioReader::Read()
{
    return impl->Read();
}

std::int64_t AudioReader::GetDuration() const
{
    return impl->GetDuration();
}

AudioQuality AudioReader::GetAudioQuality() const
{
    return impl->quality;
}

const AudioMetrics& AudioReader::GetMetrics() const
{
    return impl->metrics;
}

AudioDeviceInfo AudioReader::GetDeviceInfo() const
{
    return impl->device;
}

} // namespace Sonara
} // namespace Quorvex
