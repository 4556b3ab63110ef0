// The manager's front: the singleton's life, the registry queries and the
// operations that need nothing of the platform.
#include <Quorvex/Sonara/AudioDeviceManager.h>

#include <Quorvex/Sonara/AudioReader.h>

#include "ChangePass.h"
#include "Checks.h"
#include "CleanupList.h"
#include "ManagerInstance.h"

#include <QApplication>
#include <QThread>
#include <glog/logging.h>

#include <algorithm>
#include <condition_variable>
#include <iterator>

namespace Quorvex {
namespace Sonara {

const int AudioDeviceManager::invalidIndex = -1;
const std::string AudioDeviceManager::systemSoundFakeUid = "SYSTEM_SOUND_FAKE_UID";
const std::string AudioDeviceManager::quorvexSoundGrabberDeviceName = "Quorvex Sound Grabber";

namespace {

struct InstanceState {
    std::mutex mutex;
    AudioDeviceManager* instance = nullptr;
    bool cleanupRegistered = false;
    // Calls made through WithExistingManager that have not returned yet;
    // the manager is destroyed only when there are none.
    int users = 0;
    std::condition_variable usersDone;
};

// How deep the calling thread is in change passes (an observer may start a
// nested one).
thread_local int changePassDepth = 0;

// Never destroyed, so that the cleanup run at exit finds it intact.
InstanceState& Singleton()
{
    static InstanceState* state = new InstanceState;
    return *state;
}

// The manager's device-change listener is a widget, made on the thread that
// builds the manager and served by that thread's event loop: it must be the
// thread of the QApplication. Elsewhere (a thread of the host's own, or no
// QApplication yet) the listener would never see a change, and would be
// destroyed on the wrong thread.
void CheckFirstInstanceThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    const bool widgets = qobject_cast<const QApplication*>(application) != nullptr;
    if (widgets && QThread::currentThread() == application->thread()) {
        return;
    }
    LOG(ERROR) << "AudioDeviceManager::Instance() first called "
               << (widgets ? "on a thread other than the QApplication's" : "without a QApplication")
               << ": the manager's device-change listener needs the thread that runs the QApplication's event loop";
    SONARA_ASSERT(false, "the first AudioDeviceManager::Instance() is made on the thread that runs the "
                         "QApplication's event loop");
}

} // namespace

AudioDeviceManager& AudioDeviceManager::Instance()
{
    InstanceState& state = Singleton();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.instance == nullptr) {
        CheckFirstInstanceThread();
        state.instance = new AudioDeviceManager;
        if (!state.cleanupRegistered) {
            RegisterCleanup(&AudioDeviceManager::Uninitialize);
            state.cleanupRegistered = true;
        }
    }
    return *state.instance;
}

ChangePassScope::ChangePassScope() { ++changePassDepth; }

ChangePassScope::~ChangePassScope() { --changePassDepth; }

bool InsideChangePass() { return changePassDepth > 0; }

void AudioDeviceManager::Uninitialize()
{
    if (InsideChangePass()) {
        // The pass runs on the manager and goes on after the observer's call
        // returns: destroyed now, it would go on over freed memory.
        LOG(ERROR) << "Cannot uninitialize the device manager during a device change notification";
        return;
    }
    InstanceState& state = Singleton();
    std::unique_lock<std::mutex> lock(state.mutex);
    if (state.instance == nullptr) {
        return;
    }
    // No one reaches this manager any more through the singleton; those
    // already inside a call on it finish first.
    AudioDeviceManager* ending = state.instance;
    state.instance = nullptr;
    state.usersDone.wait(lock, [&state] { return state.users == 0; });
    delete ending;
}

bool WithExistingManager(const std::function<void(AudioDeviceManager&)>& action)
{
    InstanceState& state = Singleton();
    AudioDeviceManager* manager = nullptr;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.instance == nullptr) {
            return false;
        }
        manager = state.instance;
        ++state.users;
    }
    struct Done {
        InstanceState& state;
        ~Done()
        {
            {
                std::lock_guard<std::mutex> lock(state.mutex);
                --state.users;
            }
            state.usersDone.notify_all();
        }
    } done{state};
    // Outside the lock: the action may wait for an observer's call, which
    // may ask for the manager.
    action(*manager);
    return true;
}

AudioDeviceInfo AudioDeviceManager::FindDeviceById(long long id) const
{
    std::lock_guard<std::mutex> lock(dataMutex);
    auto found = std::find_if(devices.begin(), devices.end(),
                              [id](const AudioDeviceInfo& device) { return device.id == id; });
    return found != devices.end() ? *found : AudioDeviceInfo::nullDevice;
}

AudioDeviceInfo AudioDeviceManager::FindDeviceByUid(const std::string& uid) const
{
    std::lock_guard<std::mutex> lock(dataMutex);
    auto found = std::find_if(devices.begin(), devices.end(),
                              [&uid](const AudioDeviceInfo& device) { return device.uid == uid; });
    return found != devices.end() ? *found : AudioDeviceInfo::nullDevice;
}

int AudioDeviceManager::FindIndexOf(const AudioDeviceInfo& device) const
{
    std::lock_guard<std::mutex> lock(dataMutex);
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].uid == device.uid) {
            return static_cast<int>(i);
        }
    }
    return invalidIndex;
}

std::vector<AudioDeviceInfo> AudioDeviceManager::GetDevices() const
{
    std::lock_guard<std::mutex> lock(dataMutex);
    return devices;
}

std::vector<AudioDeviceInfo> AudioDeviceManager::GetInputs() const
{
    std::lock_guard<std::mutex> lock(dataMutex);
    std::vector<AudioDeviceInfo> inputs;
    std::copy_if(devices.begin(), devices.end(), std::back_inserter(inputs),
                 [](const AudioDeviceInfo& device) { return device.HasInput(); });
    return inputs;
}

std::vector<AudioDeviceInfo> AudioDeviceManager::GetOutputs() const
{
    std::lock_guard<std::mutex> lock(dataMutex);
    std::vector<AudioDeviceInfo> outputs;
    std::copy_if(devices.begin(), devices.end(), std::back_inserter(outputs),
                 [](const AudioDeviceInfo& device) { return device.HasOutput(); });
    return outputs;
}

bool AudioDeviceManager::HasWaveOutMix() const
{
    std::lock_guard<std::mutex> lock(dataMutex);
    return std::any_of(devices.begin(), devices.end(),
                       [](const AudioDeviceInfo& device) { return device.IsWaveOutMix(); });
}

bool AudioDeviceManager::IsDeviceValid(const AudioDeviceInfo& device) const
{
    if (device.uid.empty()) {
        return false;
    }
    std::lock_guard<std::mutex> lock(dataMutex);
    return std::find(devices.begin(), devices.end(), device) != devices.end();
}

AudioDeviceInfo AudioDeviceManager::DeviceAt(int AudioDeviceManager::*position) const
{
    std::lock_guard<std::mutex> lock(dataMutex);
    const int index = this->*position;
    if (index < 0 || static_cast<std::size_t>(index) >= devices.size()) {
        return AudioDeviceInfo::nullDevice;
    }
    return devices[static_cast<std::size_t>(index)];
}

AudioDeviceInfo AudioDeviceManager::GetCurrentInput() const { return DeviceAt(&AudioDeviceManager::currentInputIndex); }

AudioDeviceInfo AudioDeviceManager::GetCurrentOutput() const
{
    return DeviceAt(&AudioDeviceManager::currentOutputIndex);
}

AudioDeviceInfo AudioDeviceManager::GetCurrentSystemOutput() const
{
    return DeviceAt(&AudioDeviceManager::currentSystemOutputIndex);
}

AudioDeviceInfo AudioDeviceManager::GetInitialInput() const { return DeviceAt(&AudioDeviceManager::initialInputIndex); }

AudioDeviceInfo AudioDeviceManager::GetInitialOutput() const
{
    return DeviceAt(&AudioDeviceManager::initialOutputIndex);
}

AudioDeviceInfo AudioDeviceManager::GetInitialSystemOutput() const
{
    return DeviceAt(&AudioDeviceManager::initialSystemOutputIndex);
}

AudioDeviceInfo AudioDeviceManager::GetGrabber() const { return DeviceAt(&AudioDeviceManager::grabberIndex); }

std::map<AudioDeviceInfo, std::vector<AudioDeviceManager::Error>> AudioDeviceManager::GetDevicesErrors() const
{
    std::lock_guard<std::mutex> lock(dataMutex);
    return devicesErrors;
}

bool AudioDeviceManager::CanRecord(const AudioDeviceInfo& device) { return AudioReader::CanRecord(device); }

bool AudioDeviceManager::CanRecord(long long id) { return AudioReader::CanRecord(FindDeviceById(id)); }

std::shared_ptr<AudioReader> AudioDeviceManager::CreateReader(const AudioDeviceInfo& device, AudioQuality quality,
                                                              std::shared_ptr<const Time::IChronometer> chronometer)
{
    return CreateReader(device, quality, std::move(chronometer), AudioReaderOptions());
}

std::shared_ptr<AudioReader> AudioDeviceManager::CreateReader(const AudioDeviceInfo& device, AudioQuality quality,
                                                              std::shared_ptr<const Time::IChronometer> chronometer,
                                                              const AudioReaderOptions& options)
{
    try {
        return std::shared_ptr<AudioReader>(new AudioReader(device, quality, std::move(chronometer), options));
    } catch (const AudioReader::InitException&) {
        return nullptr;
    }
}

bool AudioDeviceManager::CanGrab() const { return !GetGrabber().IsNull(); }

bool AudioDeviceManager::StartGrabbing() { return true; }

void AudioDeviceManager::StopGrabbing() {}

bool AudioDeviceManager::IsGrabbing() const { return false; }

} // namespace Sonara
} // namespace Quorvex
