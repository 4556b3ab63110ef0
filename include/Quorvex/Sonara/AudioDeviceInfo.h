// The value by which the library names one recordable audio source.
#pragma once

#include <Quorvex/Sonara/Export.h>

#include <cstdint>
#include <string>

namespace Quorvex {
namespace Sonara {

class SONARA_API AudioDeviceInfo {
public:
    // Role bits of `flags`; bits 7 to 31 are always zero.
    enum Flag : std::uint32_t {
        hasInputFlag = 0x01,
        hasOutputFlag = 0x02,
        isCurrentInputFlag = 0x04,
        isCurrentOutputFlag = 0x08,
        isCurrentSystemOutputFlag = 0x10,
        isLoopbackFlag = 0x20,
        isWaveOutMixFlag = 0x40,
    };

    // No device: id 0, empty texts, no flags.
    static const AudioDeviceInfo nullDevice;

    AudioDeviceInfo();
    // A descriptor with only an address; it denotes no device (empty uid).
    explicit AudioDeviceInfo(long long id);
    // A descriptor with only a display name; it denotes no device (empty uid).
    explicit AudioDeviceInfo(const std::string& name);
    AudioDeviceInfo(const AudioDeviceInfo& other);
    // The source keeps its id and flags; its two texts become empty.
    AudioDeviceInfo(AudioDeviceInfo&& other) noexcept;
    AudioDeviceInfo& operator=(const AudioDeviceInfo& other);
    AudioDeviceInfo& operator=(AudioDeviceInfo&& other) noexcept;
    ~AudioDeviceInfo();

    // Same value: all four fields equal.
    bool operator==(const AudioDeviceInfo& other) const;
    bool operator!=(const AudioDeviceInfo& other) const;
    // Ordered by uid only: descriptors of the same source are equivalent.
    bool operator<(const AudioDeviceInfo& other) const;

    bool IsNull() const;
    bool HasInput() const;
    bool HasOutput() const;
    bool IsCurrentInput() const;
    bool IsCurrentOutput() const;
    bool IsCurrentSystemOutput() const;
    bool IsLoopback() const;
    bool IsWaveOutMix() const;
    // Whether the registry's grabber is this source. Builds the device
    // manager if there is none yet, unless this descriptor has no uid.
    bool IsGrabber() const;

    // Device number in bits 16-31, item number in bits 0-15.
    long long id;
    // Identity of the source across enumerations (UTF-8); empty for no device.
    std::string uid;
    // Display name (UTF-8).
    std::string name;
    std::uint32_t flags;
};

} // namespace Sonara
} // namespace Quorvex
