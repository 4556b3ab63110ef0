/*
 * Implements a plain value describing one audio device by id, uid, name and a word of flag bits.
 * The uid carries its identity: ordering and the null test look at nothing else, while equality
 * compares all four fields. The capability queries each test one bit of the flags. Copies are
 * independent snapshots, so one taken earlier does not follow later changes to the device.
 */
#include <Quorvex/Sonara/AudioDeviceInfo.h>

#include <utility>

namespace Quorvex {
namespace Sonara {

const AudioDeviceInfo AudioDeviceInfo::nullDevice;

AudioDeviceInfo::AudioDeviceInfo() : id(0), flags(0) {}

AudioDeviceInfo::AudioDeviceInfo(long long deviceId) : id(deviceId), flags(0) {}

AudioDeviceInfo::AudioDeviceInfo(const std::string& displayName) : id(0), name(displayName), flags(0) {}

AudioDeviceInfo::AudioDeviceInfo(const AudioDeviceInfo& other) = default;

AudioDeviceInfo::AudioDeviceInfo(AudioDeviceInfo&& other) noexcept
    : id(other.id), uid(std::move(other.uid)), name(std::move(other.name)), flags(other.flags)
{
    // A moved-from string is only "valid but unspecified"; ours are empty.
    other.uid.clear();
    other.name.clear();
}

AudioDeviceInfo& AudioDeviceInfo::operator=(const AudioDeviceInfo& other) = default;

AudioDeviceInfo& AudioDeviceInfo::operator=(AudioDeviceInfo&& other) noexcept
{
    // Self-move must be skipped, since the clears below would wipe the object's own strings.
    if (this != &other) {
        id = other.id;
        uid = std::move(other.uid);
        name = std::move(other.name);
        flags = other.flags;
        other.uid.clear();
        other.name.clear();
    }
    return *this;
}

AudioDeviceInfo::~AudioDeviceInfo() = default;

bool AudioDeviceInfo::operator==(const AudioDeviceInfo& other) const
{
    return id == other.id && uid == other.uid && name == other.name && flags == other.flags;
}

bool AudioDeviceInfo::operator!=(const AudioDeviceInfo& other) const { return !(*this == other); }

// Two descriptors with one uid but different flags are unequal, yet count as the same key in a
// std::map.
bool AudioDeviceInfo::operator<(const AudioDeviceInfo& other) const { return uid < other.uid; }

// An object built from only an id or only a name still counts as null.
bool AudioDeviceInfo::IsNull() const { return uid.empty(); }

bool AudioDeviceInfo::HasInput() const { return (flags & hasInputFlag) != 0; }

bool AudioDeviceInfo::HasOutput() const { return (flags & hasOutputFlag) != 0; }

bool AudioDeviceInfo::IsCurrentInput() const { return (flags & isCurrentInputFlag) != 0; }

bool AudioDeviceInfo::IsCurrentOutput() const { return (flags & isCurrentOutputFlag) != 0; }

bool AudioDeviceInfo::IsCurrentSystemOutput() const { return (flags & isCurrentSystemOutputFlag) != 0; }

bool AudioDeviceInfo::IsLoopback() const { return (flags & isLoopbackFlag) != 0; }

bool AudioDeviceInfo::IsWaveOutMix() const { return (flags & isWaveOutMixFlag) != 0; }

} // namespace Sonara
} // namespace Quorvex
