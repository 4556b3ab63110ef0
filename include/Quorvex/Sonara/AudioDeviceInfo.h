/// @file
/// The value by which the library names one recordable audio source.
#pragma once

#include <Quorvex/Sonara/Export.h>

#include <cstdint>
#include <string>

namespace Quorvex {
namespace Sonara {

/// One recordable audio source as the registry lists it: its address, its
/// identity, its name and its roles. A plain value: copies are independent.
class SONARA_API AudioDeviceInfo {
public:
    /// Role bits of `flags`; bits 7 to 31 are always zero.
    enum Flag : std::uint32_t {
        hasInputFlag = 0x01,              ///< the source can be recorded (set on every listed source)
        hasOutputFlag = 0x02,             ///< the source is an output device (the system sound)
        isCurrentInputFlag = 0x04,        ///< a role bit of the format; the registry never sets it
        isCurrentOutputFlag = 0x08,       ///< a role bit of the format; the registry never sets it
        isCurrentSystemOutputFlag = 0x10, ///< a role bit of the format; the registry never sets it
        isLoopbackFlag = 0x20,            ///< captured in loopback from a render endpoint
        isWaveOutMixFlag = 0x40,          ///< a legacy mixer line that carries the wave output
    };

    /// No device: id 0, empty texts, no flags.
    static const AudioDeviceInfo nullDevice;

    /// No device: equal to nullDevice.
    AudioDeviceInfo();
    /// A descriptor with only an address; it denotes no device (empty uid).
    explicit AudioDeviceInfo(long long id);
    /// A descriptor with only a display name; it denotes no device (empty uid).
    explicit AudioDeviceInfo(const std::string& name);
    /// The same value.
    AudioDeviceInfo(const AudioDeviceInfo& other);
    /// The source keeps its id and flags; its two texts become empty.
    AudioDeviceInfo(AudioDeviceInfo&& other) noexcept;
    /// Takes the other's value.
    AudioDeviceInfo& operator=(const AudioDeviceInfo& other);
    /// Takes the other's value; the source keeps its id and flags, its two texts become empty.
    AudioDeviceInfo& operator=(AudioDeviceInfo&& other) noexcept;
    /// Frees the two texts.
    ~AudioDeviceInfo();

    /// Same value: all four fields equal.
    bool operator==(const AudioDeviceInfo& other) const;
    /// Not operator==.
    bool operator!=(const AudioDeviceInfo& other) const;
    /// Ordered by uid only: descriptors of the same source are equivalent.
    bool operator<(const AudioDeviceInfo& other) const;

    /// Whether this is no device: the uid is empty (an id or a name alone counts for nothing).
    bool IsNull() const;
    /// Whether hasInputFlag is set: the source can be recorded.
    bool HasInput() const;
    /// Whether hasOutputFlag is set: the source is an output device (the system sound).
    bool HasOutput() const;
    /// Whether isCurrentInputFlag is set (the registry never sets it: ask AudioDeviceManager::GetCurrentInput()).
    bool IsCurrentInput() const;
    /// Whether isCurrentOutputFlag is set (the registry never sets it: ask AudioDeviceManager::GetCurrentOutput()).
    bool IsCurrentOutput() const;
    /// Whether isCurrentSystemOutputFlag is set (the registry never sets it).
    bool IsCurrentSystemOutput() const;
    /// Whether isLoopbackFlag is set: the source is captured in loopback from a render endpoint.
    bool IsLoopback() const;
    /// Whether isWaveOutMixFlag is set: a legacy mixer line that carries the wave output.
    bool IsWaveOutMix() const;
    /// Whether the registry's grabber is this source. Builds the device
    /// manager if there is none yet, unless this descriptor has no uid.
    bool IsGrabber() const;

    /// Device number in bits 16-31, item number in bits 0-15.
    long long id;
    /// Identity of the source across enumerations (UTF-8); empty for no device.
    std::string uid;
    /// Display name (UTF-8).
    std::string name;
    /// Role bits: a combination of Flag values.
    std::uint32_t flags;
};

} // namespace Sonara
} // namespace Quorvex
