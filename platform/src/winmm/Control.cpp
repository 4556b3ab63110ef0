// The control surface of the multimedia devices: wave devices come and go, mixer controls are read and set.
#include "MixerBuild.h"
#include "State.h"

#include "user/DeviceChange.h"

#include <WinSim/WinMM.h>

#include <algorithm>
#include <mutex>

namespace WinSim {

using winsim::winmm::GetState;
using winsim::winmm::WaveInDevice;

namespace {

// WM_DEVICECHANGE's event for "a device was added or removed".
constexpr WPARAM kDevNodesChanged = 0x0007;

// Lets a program change the simulated sound hardware while it runs and look at its mixers
// directly, without the mixer API. Devices are named by their position in the state's lists, and
// each public function takes the state mutex for its own lookup. Plugging and unplugging change
// the list first and announce it after the mutex is released, so whoever reacts to the message
// finds the new list. The plain Add functions change the list without an announcement.
void NotifyDeviceChange() { winsim::PostDeviceChange(kDevNodesChanged); }

// The caller must hold the state mutex. An index past the end gives null, which callers check
// before they use the mixer.
std::shared_ptr<WaveInDevice> DeviceAt(unsigned device)
{
    auto& state = GetState();
    return device < state.waveIn.size() ? state.waveIn[device] : nullptr;
}

} // namespace

unsigned AddWaveInDevice(const WaveInDeviceConfig& config)
{
    auto device = std::make_shared<WaveInDevice>();
    device->config = config;
    device->config.mixer.reset();
    if (config.mixer) {
        device->mixer = winsim::winmm::BuildMixer(*config.mixer, config.productName);
    }
    auto& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (device->config.interfacePath.empty()) {
        device->config.interfacePath = L"\\\\?\\WINSIM#WAVEIN#" + std::to_wstring(state.nextSerial++);
    }
    state.waveIn.push_back(std::move(device));
    state.Renumber();
    return static_cast<unsigned>(state.waveIn.size() - 1);
}

unsigned PlugWaveInDevice(const WaveInDeviceConfig& config)
{
    unsigned index = AddWaveInDevice(config);
    // AddWaveInDevice has released the mutex by now, and the device is already in the list.
    NotifyDeviceChange();
    return index;
}

bool RemoveWaveInDevice(unsigned device)
{
    auto& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (device >= state.waveIn.size()) {
        return false;
    }
    WaveInDevice& gone = *state.waveIn[device];
    gone.present = false;
    gone.number = gone.mixerNumber = -1;
    state.waveIn.erase(state.waveIn.begin() + device);
    state.Renumber();
    return true;
}

bool UnplugWaveInDevice(unsigned device)
{
    if (!RemoveWaveInDevice(device)) {
        return false;
    }
    NotifyDeviceChange();
    return true;
}

unsigned WaveInDeviceCount()
{
    auto& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return static_cast<unsigned>(state.waveIn.size());
}

unsigned AddWaveOutDevice(const WaveOutDeviceConfig& config)
{
    auto& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.waveOut.push_back(config);
    return static_cast<unsigned>(state.waveOut.size() - 1);
}

// Only the name is set; the rest keeps the defaults of the configuration.
unsigned AddWaveOutDevice(std::wstring productName)
{
    WaveOutDeviceConfig config;
    config.productName = std::move(productName);
    return AddWaveOutDevice(config);
}

unsigned PlugWaveOutDevice(const WaveOutDeviceConfig& config)
{
    unsigned index = AddWaveOutDevice(config);
    NotifyDeviceChange();
    return index;
}

bool UnplugWaveOutDevice(unsigned device)
{
    auto& state = GetState();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (device >= state.waveOut.size()) {
            return false;
        }
        // Wave-out devices are stored by value, so there is no flag to clear before the erase.
        state.waveOut.erase(state.waveOut.begin() + device);
    }
    NotifyDeviceChange();
    return true;
}

// ---- the mixer ----

std::uint32_t LineId(unsigned device, unsigned destination, std::optional<unsigned> source)
{
    // Without a source the answer is the destination's own line. 0 means that the device, mixer,
    // destination or source does not exist.
    auto& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto d = DeviceAt(device);
    if (!d || !d->mixer || destination >= d->mixer->destinations.size()) {
        return 0;
    }
    const auto& dest = d->mixer->destinations[destination];
    if (!source) {
        return dest.line.id;
    }
    return *source < dest.sources.size() ? dest.sources[*source].id : 0;
}

std::uint32_t ControlId(unsigned device, std::uint32_t lineId, std::uint32_t controlType)
{
    auto& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto d = DeviceAt(device);
    if (!d || !d->mixer) {
        return 0;
    }
    const winsim::winmm::Line* line = d->mixer->FindLine(lineId);
    if (line == nullptr) {
        return 0;
    }
    // When several controls share the type, the first one wins.
    for (const auto& c : line->controls) {
        if (c.type == controlType) {
            return c.id;
        }
    }
    return 0;
}

// Returns a copy, empty when the device, mixer or control is missing, so later changes do not show
// in it.
std::vector<std::uint32_t> ControlValues(unsigned device, std::uint32_t controlId)
{
    auto& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto d = DeviceAt(device);
    if (!d || !d->mixer) {
        return {};
    }
    const winsim::winmm::Control* c = d->mixer->FindControl(controlId);
    return c != nullptr ? std::vector<std::uint32_t>(c->values.begin(), c->values.end()) : std::vector<std::uint32_t>{};
}

bool SetControlValues(unsigned device, std::uint32_t controlId, const std::vector<std::uint32_t>& values)
{
    auto& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto d = DeviceAt(device);
    if (!d || !d->mixer) {
        return false;
    }
    winsim::winmm::Control* c = d->mixer->FindControl(controlId);
    // The count must match exactly, channels times items, so a control is not changed in part.
    if (c == nullptr || c->values.size() != values.size()) {
        return false;
    }
    // Stored as given, without the clamping that mixerSetControlDetails applies.
    std::copy(values.begin(), values.end(), c->values.begin());
    return true;
}

std::uint32_t SelectedLine(unsigned device)
{
    auto& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto d = DeviceAt(device);
    if (!d || !d->mixer) {
        return 0;
    }
    const winsim::winmm::Control* mux = d->mixer->RecordingMux();
    if (mux == nullptr) {
        return 0;
    }
    // Entry i belongs to value i, so values {0, 1, 0} select the line of entry 1. The first
    // non-zero value decides, and with none set the result is 0.
    for (std::size_t i = 0; i < mux->entries.size() && i < mux->values.size(); ++i) {
        if (mux->values[i] != 0) {
            return mux->entries[i].lineId;
        }
    }
    return 0;
}

} // namespace WinSim
