// The manager's front: the singleton's life, the registry queries and the
// operations that need nothing of the platform.
#include <Quorvex/Sonara/AudioDeviceManager.h>

#include <Quorvex/Sonara/AudioReader.h>

#include "ChangePass.h"
#include "Checks.h"
#include "CleanupList.h"
#include "ManagerInstance.h"
#include "ManagerRegistry.h"
#include "NeverDestroyed.h"
#include "ThreadChecker.h"

#include <QApplication>
#include <QThread>
#include <glog/logging.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <iterator>
#include <memory>

namespace Quorvex {
namespace Sonara {

const int AudioDeviceManager::invalidIndex = -1;
const std::string AudioDeviceManager::systemSoundFakeUid = "SYSTEM_SOUND_FAKE_UID";
const std::string AudioDeviceManager::quorvexSoundGrabberDeviceName = "Quorvex Sound Grabber";

namespace {

// The manager, made and destroyed by its own members (its destructor is
// private), which give the deleter.
using ManagerHolder = std::unique_ptr<AudioDeviceManager, void (*)(AudioDeviceManager*)>;

struct InstanceState {
    CheckedMutex mutex;
    ManagerHolder instance SONARA_GUARDED_BY(mutex) = {nullptr, nullptr};
    bool cleanupRegistered SONARA_GUARDED_BY(mutex) = false;
    // Calls made through WithExistingManager that have not returned yet;
    // the manager is destroyed only when there are none.
    int users SONARA_GUARDED_BY(mutex) = 0;
    std::condition_variable_any usersDone;
};

// How deep the calling thread is in change passes (an observer may start a
// nested one).
thread_local int changePassDepth = 0;

// Never destroyed, so that the cleanup run at exit finds it intact.
InstanceState& Singleton()
{
    static NeverDestroyed<InstanceState> state;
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

// The device at a role position (a copy), or the null descriptor for -1;
// the position is read under the same lock as the list.
AudioDeviceInfo DeviceAt(const ManagerRegistry& registry, int index) SONARA_REQUIRES(registry.lock)
{
    if (index < 0 || static_cast<std::size_t>(index) >= registry.devices.size()) {
        return AudioDeviceInfo::nullDevice;
    }
    return registry.devices[static_cast<std::size_t>(index)];
}

} // namespace

AudioDeviceManager& AudioDeviceManager::Instance()
{
    InstanceState& state = Singleton();
    const CheckedLock lock(state.mutex);
    if (state.instance == nullptr) {
        CheckFirstInstanceThread();
        state.instance = {new AudioDeviceManager, [](AudioDeviceManager* manager) { delete manager; }};
        if (!state.cleanupRegistered) {
            RegisterCleanup(&AudioDeviceManager::Uninitialize);
            state.cleanupRegistered = true;
        }
    }
    return *state.instance;
}

// The depth belongs to the thread that opened the scope, so a pass on one thread does not make
// InsideChangePass true on another. It is a counter, not a flag, because of nesting: an inner
// scope closing takes it from 2 to 1, and the outer pass is still seen as running.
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
    CheckedUniqueLock lock(state.mutex);
    if (state.instance == nullptr) {
        return;
    }
    // No one reaches this manager any more through the singleton; those
    // already inside a call on it finish first.
    auto ending = std::move(state.instance);
    while (state.users != 0) {
        state.usersDone.wait(lock.Native());
    }
    ending.reset();
}

bool WithExistingManager(const std::function<void(AudioDeviceManager&)>& action)
{
    InstanceState& state = Singleton();
    AudioDeviceManager* manager = nullptr;
    {
        const CheckedLock lock(state.mutex);
        if (state.instance == nullptr) {
            return false;
        }
        manager = state.instance.get();
        ++state.users;
    }
    struct Done {
        InstanceState& state;
        ~Done()
        {
            {
                const CheckedLock lock(state.mutex);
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
    const CheckedLock lock(m_registry->lock);
    auto found = std::find_if(m_registry->devices.begin(), m_registry->devices.end(),
                              [id](const AudioDeviceInfo& device) { return device.id == id; });
    return found != m_registry->devices.end() ? *found : AudioDeviceInfo::nullDevice;
}

AudioDeviceInfo AudioDeviceManager::FindDeviceByUid(const std::string& uid) const
{
    const CheckedLock lock(m_registry->lock);
    auto found = std::find_if(m_registry->devices.begin(), m_registry->devices.end(),
                              [&uid](const AudioDeviceInfo& device) { return device.uid == uid; });
    return found != m_registry->devices.end() ? *found : AudioDeviceInfo::nullDevice;
}

int AudioDeviceManager::FindIndexOf(const AudioDeviceInfo& device) const
{
    const CheckedLock lock(m_registry->lock);
    for (std::size_t i = 0; i < m_registry->devices.size(); ++i) {
        if (m_registry->devices[i].uid == device.uid) {
            return static_cast<int>(i);
        }
    }
    return invalidIndex;
}

std::vector<AudioDeviceInfo> AudioDeviceManager::GetDevices() const
{
    const CheckedLock lock(m_registry->lock);
    return m_registry->devices;
}

std::vector<AudioDeviceInfo> AudioDeviceManager::GetInputs() const
{
    const CheckedLock lock(m_registry->lock);
    std::vector<AudioDeviceInfo> inputs;
    std::copy_if(m_registry->devices.begin(), m_registry->devices.end(), std::back_inserter(inputs),
                 [](const AudioDeviceInfo& device) { return device.HasInput(); });
    return inputs;
}

std::vector<AudioDeviceInfo> AudioDeviceManager::GetOutputs() const
{
    const CheckedLock lock(m_registry->lock);
    std::vector<AudioDeviceInfo> outputs;
    std::copy_if(m_registry->devices.begin(), m_registry->devices.end(), std::back_inserter(outputs),
                 [](const AudioDeviceInfo& device) { return device.HasOutput(); });
    return outputs;
}

bool AudioDeviceManager::HasWaveOutMix() const
{
    const CheckedLock lock(m_registry->lock);
    return std::any_of(m_registry->devices.begin(), m_registry->devices.end(),
                       [](const AudioDeviceInfo& device) { return device.IsWaveOutMix(); });
}

bool AudioDeviceManager::IsDeviceValid(const AudioDeviceInfo& device) const
{
    if (device.uid.empty()) {
        return false;
    }
    const CheckedLock lock(m_registry->lock);
    return std::find(m_registry->devices.begin(), m_registry->devices.end(), device) != m_registry->devices.end();
}

AudioDeviceInfo AudioDeviceManager::GetCurrentInput() const
{
    const CheckedLock lock(m_registry->lock);
    return DeviceAt(*m_registry, m_registry->currentInputIndex);
}

AudioDeviceInfo AudioDeviceManager::GetCurrentOutput() const
{
    const CheckedLock lock(m_registry->lock);
    return DeviceAt(*m_registry, m_registry->currentOutputIndex);
}

AudioDeviceInfo AudioDeviceManager::GetCurrentSystemOutput() const
{
    const CheckedLock lock(m_registry->lock);
    return DeviceAt(*m_registry, m_registry->currentSystemOutputIndex);
}

AudioDeviceInfo AudioDeviceManager::GetInitialInput() const
{
    const CheckedLock lock(m_registry->lock);
    return DeviceAt(*m_registry, m_registry->initialInputIndex);
}

AudioDeviceInfo AudioDeviceManager::GetInitialOutput() const
{
    const CheckedLock lock(m_registry->lock);
    return DeviceAt(*m_registry, m_registry->initialOutputIndex);
}

AudioDeviceInfo AudioDeviceManager::GetInitialSystemOutput() const
{
    const CheckedLock lock(m_registry->lock);
    return DeviceAt(*m_registry, m_registry->initialSystemOutputIndex);
}

AudioDeviceInfo AudioDeviceManager::GetGrabber() const
{
    const CheckedLock lock(m_registry->lock);
    return DeviceAt(*m_registry, m_registry->grabberIndex);
}

std::map<AudioDeviceInfo, std::vector<AudioDeviceManager::Error>> AudioDeviceManager::GetDevicesErrors() const
{
    const CheckedLock lock(m_registry->lock);
    return m_registry->devicesErrors;
}

bool AudioDeviceManager::CanRecord(const AudioDeviceInfo& device) { return AudioReader::CanRecord(device); }

// The lookup releases dataMutex before the reader's check begins, and an unknown id passes
// nullDevice on to that check.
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
    // Only InitException becomes a null result, which callers must check for; other exceptions,
    // such as a failed allocation, pass through.
    try {
        return std::shared_ptr<AudioReader>(new AudioReader(device, quality, std::move(chronometer), options));
    } catch (const AudioReader::InitException&) {
        return nullptr;
    }
}

// Tests whether the registry currently holds a grabber device with a uid, not whether grabbing is
// under way.
bool AudioDeviceManager::CanGrab() const { return !GetGrabber().IsNull(); }

bool AudioDeviceManager::StartGrabbing() { return true; }

void AudioDeviceManager::StopGrabbing() {}

bool AudioDeviceManager::IsGrabbing() const { return false; }

} // namespace Sonara
} // namespace Quorvex
