// Records from one audio source and hands the recording out as time-stamped
// audio blocks. Readers are made by AudioDeviceManager::CreateReader.
//
// This declaration holds the recordability test the device manager asks
// before it lists or offers a source; the rest of the reader (its interface,
// construction, Start/Stop/Read, the exceptions) comes with it.
#pragma once

#include <Quorvex/Sonara/AudioDeviceInfo.h>
#include <Quorvex/Sonara/Export.h>

namespace Quorvex {
namespace Sonara {

class AudioDeviceManager;

class SONARA_API AudioReader {
private:
    friend class AudioDeviceManager;

    // Whether the device names a recordable source that the capture back-end
    // of this system can open: false for the null descriptor and for a
    // descriptor without an input.
    static bool CanRecord(const AudioDeviceInfo& device);
};

} // namespace Sonara
} // namespace Quorvex
