/// @file
/// The registry of the machine's recordable audio sources and the library's
/// entry point: a process-wide singleton built on first use.
#pragma once

#include <Quorvex/Sonara/AudioDeviceFormat.h>
#include <Quorvex/Sonara/AudioDeviceInfo.h>
#include <Quorvex/Sonara/AudioMetrics.h>
#include <Quorvex/Sonara/AudioReaderOptions.h>
#include <Quorvex/Sonara/EventHandlerList.h>
#include <Quorvex/Sonara/Export.h>
#include <Quorvex/Sonara/IAudioDeviceManagerObserver.h>
#include <Quorvex/Time/IChronometer.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Quorvex {
namespace Sonara {

class AudioReader;
class VolumeController;
struct ManagerRegistry;
struct ManagerVolumes;

/// Observers subscribe with RegisterEventHandler on Instance(). The first
/// Instance() call builds a widget (the device-change listener), so it needs
/// a QApplication, not only a QCoreApplication, and is made on the thread
/// that runs that application's event loop; change notifications are made
/// there, from that loop. A host makes its QApplication first and calls
/// Instance() once from that thread (its main thread, before it starts the
/// threads that use the manager); later calls may come from any thread. A
/// first call from another thread (a std::thread, a worker QThread) or before
/// the QApplication exists logs an ERROR line, and with the rule checks on
/// stops the program with "Broken rule".
class SONARA_API AudioDeviceManager
    : public Core::EventHandlerList<IAudioDeviceManagerObserver, Core::SyncExecutePolicy> {
public:
    /// Problems met with a source while the list was built.
    enum Error : int {
        UnsupportedFormat = 1,         ///< the line's default audio format cannot be used
        UnsupportedLoopbackFormat = 2, ///< the same, for the system-sound line
    };

    /// Result of an index lookup that finds nothing.
    static const int invalidIndex;
    /// "SYSTEM_SOUND_FAKE_UID": offered to callers; the library itself does not read it.
    static const std::string systemSoundFakeUid;
    /// "Quorvex Sound Grabber": offered to callers; the library itself does not read it.
    static const std::string quorvexSoundGrabberDeviceName;

    /// The manager, built (with a first enumeration) when there is none.
    static AudioDeviceManager& Instance();
    /// Destroys the manager, if any; a later Instance() builds a new one. Call
    /// it only when no other thread uses the manager. Called from inside an
    /// observer's call (or anything such a call runs) it destroys nothing and
    /// logs an ERROR line: the change pass goes on, on this manager.
    static void Uninitialize();

    /// The listed source with this address, or the null descriptor. Like every
    /// query, it holds the registry lock for its run and returns a copy.
    AudioDeviceInfo FindDeviceById(long long id) const;
    /// The listed source with this uid, or the null descriptor.
    AudioDeviceInfo FindDeviceByUid(const std::string& uid) const;
    /// Every listed source, in list order (on the Core Audio path the system
    /// sound first, then the capture endpoints).
    std::vector<AudioDeviceInfo> GetDevices() const;
    /// The listed sources that can be recorded (HasInput), in list order.
    std::vector<AudioDeviceInfo> GetInputs() const;
    /// The listed output devices (HasOutput), in list order.
    std::vector<AudioDeviceInfo> GetOutputs() const;
    /// Whether a listed source is a wave-out mix line (IsWaveOutMix).
    bool HasWaveOutMix() const;
    /// Whether the list holds a descriptor equal to `device` in all fields.
    bool IsDeviceValid(const AudioDeviceInfo& device) const;

    /// The holder of the current-input role; the null descriptor when the
    /// role is not assigned (as for every role getter below).
    AudioDeviceInfo GetCurrentInput() const;
    /// The holder of the current-output role: the system sound.
    AudioDeviceInfo GetCurrentOutput() const;
    /// The holder of the current system-output role.
    AudioDeviceInfo GetCurrentSystemOutput() const;
    /// The holder of the initial-input role.
    AudioDeviceInfo GetInitialInput() const;
    /// The holder of the initial-output role: the system sound as first listed.
    AudioDeviceInfo GetInitialOutput() const;
    /// The holder of the initial system-output role.
    AudioDeviceInfo GetInitialSystemOutput() const;
    /// The grabber: the source that records the system sound (the loopback of
    /// the default output, or a legacy wave-out mix line).
    AudioDeviceInfo GetGrabber() const;

    /// Sources that enumeration rejected, with what was wrong, in uid order.
    std::map<AudioDeviceInfo, std::vector<Error>> GetDevicesErrors() const;

    /// Whether a reader could record the device: asks the capture back-end of
    /// this system; false for the null descriptor and a source without input.
    bool CanRecord(const AudioDeviceInfo& device);
    /// CanRecord for the listed source with this address.
    bool CanRecord(long long id);

    /// The formats of a listed source's device, found by the uid of `device`:
    /// on the Core Audio path the format its audio engine runs it at in shared
    /// mode, on the legacy path the formats its wave-in device accepts. An
    /// empty result (Kind::None) for a source that is not listed, or whose
    /// device cannot be asked just now. The device is asked afresh on each
    /// call; call on a thread that is in COM.
    AudioDeviceFormat GetDeviceFormat(const AudioDeviceInfo& device) const;

    /// @name Volumes and levels
    /// Volumes and the peak level of a listed device, named by its uid; levels
    /// are scalars from 0.0 to 1.0. A getter gives -1.0 when the device is not
    /// listed or its level cannot be read; a setter then changes nothing. The
    /// Input and Output names select nothing: one controller serves them all.
    /// Do not call them for the same uid from two threads at once.
    /// On the Core Audio path (Windows Vista and later) the calling thread
    /// must have entered COM (CoInitializeEx, either model) before it makes
    /// these calls, as for any Core Audio client; the library does not enter
    /// it for the caller. From a thread outside COM they fail where the
    /// device's controller is still to be made (its first use, or after a
    /// change of the list): a getter gives -1.0, a setter changes nothing, and
    /// each such call logs an ERROR line that names the cause.
    ///@{

    /// The device's master volume (the same as GetInputMasterVolume).
    float GetInputAverageVolume(const std::string& uid) const;
    /// The device's master volume.
    float GetInputMasterVolume(const std::string& uid) const;
    /// The device's current peak level.
    float GetInputPeakValue(const std::string& uid);
    /// The device's master volume (the same as GetOutputMasterVolume).
    float GetOutputAverageVolume(const std::string& uid) const;
    /// The device's master volume.
    float GetOutputMasterVolume(const std::string& uid) const;
    /// The volume of the system sounds' session on the device.
    float GetOutputSystemVolume(const std::string& uid) const;
    /// Sets the device's master volume.
    void SetInputMasterVolume(const std::string& uid, float level);
    /// Sets the device's master volume.
    void SetOutputMasterVolume(const std::string& uid, float level);
    /// Sets the volume of the system sounds' session on the device.
    void SetOutputSystemVolume(const std::string& uid, float level);
    ///@}

    /// A reader of the device in the quality, stamping its blocks on the
    /// chronometer; empty when the quality names none of AudioQuality's
    /// values or no capture back-end opens the device. The reader records
    /// the source the descriptor's uid names, at the address it is listed at
    /// now (and again at every later opening), never whatever source holds
    /// the descriptor's own address: a kept descriptor whose source was
    /// unplugged cannot record another microphone. Empty for a descriptor
    /// that IsNull(), and for one whose uid no listed source has, unless the
    /// options resume it (the reader then records silence until a source of
    /// that uid is listed). On the legacy path the descriptor of id -1
    /// records the wave mapper. Throws std::logic_error for a null
    /// chronometer.
    std::shared_ptr<AudioReader> CreateReader(const AudioDeviceInfo& device, AudioQuality quality,
                                              std::shared_ptr<const Time::IChronometer> chronometer);
    /// The same, with the host's choices for the reader.
    std::shared_ptr<AudioReader> CreateReader(const AudioDeviceInfo& device, AudioQuality quality,
                                              std::shared_ptr<const Time::IChronometer> chronometer,
                                              const AudioReaderOptions& options);

    /// Whether the registry has a grabber (GetGrabber() is not the null descriptor).
    bool CanGrab() const;
    /// Kept for hosts that call it: returns true and changes nothing.
    bool StartGrabbing();
    /// Kept for hosts that call it: does nothing.
    void StopGrabbing();
    /// Kept for hosts that call it: always false.
    bool IsGrabbing() const;

private:
    class Impl;
    friend struct AudioDeviceManagerTestAccess;

    AudioDeviceManager();
    ~AudioDeviceManager() override;
    AudioDeviceManager(const AudioDeviceManager&) = delete;
    AudioDeviceManager& operator=(const AudioDeviceManager&) = delete;

    /// Rebuilds the list, the errors map and the role positions from the platform.
    void LoadDevices();
    /// Tells the observers how the list differs from `previousDevices` (the
    /// list before the last LoadDevices) and drops the volume controllers of
    /// the devices that went away. Runs on the listener's thread.
    void OnAudioDevicesChanged(const std::vector<AudioDeviceInfo>& previousDevices);
    /// The cached controller of a listed device, made on first use; empty when
    /// the uid is not listed now or the controller cannot be made.
    std::shared_ptr<VolumeController> GetOrCreateVolumeController(const std::string& uid) const;
    /// Position of the first listed device with the uid of `device`, else invalidIndex.
    int FindIndexOf(const AudioDeviceInfo& device) const;

    /// The list, its errors and the role positions, under the registry lock.
    std::unique_ptr<ManagerRegistry> m_registry;
    std::unique_ptr<Impl> m_impl;
    /// The volume controllers, under a lock of their own.
    std::unique_ptr<ManagerVolumes> m_volumes;
};

} // namespace Sonara
} // namespace Quorvex
