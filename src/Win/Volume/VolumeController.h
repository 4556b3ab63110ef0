// The volumes and the peak level of one device, for the device manager's
// volume functions: a capture back-end made for the device, never started,
// reached only through its volume side.
#pragma once

#include <Quorvex/Exception.h>

#include <cstdint>
#include <memory>

namespace Quorvex {
namespace Sonara {

class IAudioVolume;

// A device identifier's two halves: the device number in bits 16 to 31, the
// item number in bits 0 to 15.
struct DeviceAddress {
    std::uint16_t device;
    std::uint16_t item;
};
DeviceAddress SplitDeviceId(long long id);

// Levels are scalars from 0.0 to 1.0, handed on unchecked; a getter that
// cannot read its value gives -1.0. Failures are written as level-10 trace
// lines. Use one controller from one thread at a time; the Core Audio path
// needs COM entered on the calling thread.
class VolumeController {
public:
    class Exception : public Quorvex::Exception {
    public:
        Exception() = default;
        Exception(const Exception&) = default;
    };
    class InitException : public Exception {
    public:
        InitException() = default;
        InitException(const InitException&) = default;
    };

    // The back-end of the current audio path for the device `id` (the id of
    // an AudioDeviceInfo). Throws InitException when the back-end refuses
    // the device.
    explicit VolumeController(long long id);
    // A controller over a back-end already made; takes it over. A null
    // back-end throws std::logic_error.
    explicit VolumeController(std::unique_ptr<IAudioVolume> backEnd);
    ~VolumeController();
    VolumeController(const VolumeController&) = delete;
    VolumeController& operator=(const VolumeController&) = delete;

    float GetMasterVolume();
    float GetSystemVolume();
    float GetPeakValue();
    void SetMasterVolume(float level);
    void SetSystemVolume(float level);

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace Sonara
} // namespace Quorvex
