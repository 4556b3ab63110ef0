/// @file
/// Records from one audio source and hands the recording out as time-stamped
/// audio blocks in the format of a requested quality. Readers are made by
/// AudioDeviceManager::CreateReader.
#pragma once

#include <Quorvex/Exception.h>
#include <Quorvex/Proc/Data.h>
#include <Quorvex/Sonara/AudioDeviceInfo.h>
#include <Quorvex/Sonara/AudioMetrics.h>
#include <Quorvex/Sonara/AudioReaderOptions.h>
#include <Quorvex/Sonara/Export.h>
#include <Quorvex/Sonara/IAudioReader.h>
#include <Quorvex/Time/IChronometer.h>

#include <boost/intrusive_ptr.hpp>

#include <cstdint>
#include <memory>

namespace Quorvex {
namespace Sonara {

class AudioDeviceManager;

/// Start() arms the reader; the first Read() after it starts capturing. Each
/// block is stamped on the caller's chronometer: the first with the time it
/// was read, the later ones by the length of the blocks before them, so the
/// time stamps follow the recording. While the source delivers nothing the
/// reader fills the gap with silence, so the recording keeps pace with the
/// wall clock; a source that goes away leaves a reader delivering silence,
/// unless the reader's options have it take the source up again when it
/// returns, or move with the system sound to a new default output.
///
/// Stop() discards the blocks not yet read and releases a thread blocked in
/// Read(); Start() after Stop() records afresh, and so does Start() while a
/// source that could not be started leaves Read() giving null. One thread
/// may Read while another starts and stops the reader.
class SONARA_API AudioReader : public IAudioReader {
public:
    /// The base of the reader's exceptions.
    class SONARA_API Exception : public Quorvex::Exception {
    public:
        /// No description.
        Exception() = default;
        /// The same records.
        Exception(const Exception&) = default;
    };
    /// A reader that cannot be made (AudioDeviceManager::CreateReader turns
    /// it into an empty pointer).
    class SONARA_API InitException : public Exception {
    public:
        /// No description.
        InitException() = default;
        /// The same records.
        InitException(const InitException&) = default;
    };

    /// The implementation, private to the library.
    class Impl;

    ~AudioReader() override;
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    void Start() override;
    void Stop() override;
    bool IsRunning() const override;
    /// The next block of the recording. Waits while no block is ready. Null
    /// when the reader is not running or stops meanwhile, and when the source
    /// could not be started at all.
    boost::intrusive_ptr<Proc::IDataAudio> Read() override;
    std::int64_t GetDuration() const override;
    AudioQuality GetAudioQuality() const override;
    const AudioMetrics& GetMetrics() const override;

    /// The descriptor of the source the reader was made for.
    AudioDeviceInfo GetDeviceInfo() const;
    /// The options the reader was made with.
    AudioReaderOptions GetOptions() const;

    /// How fast the device's clock runs against the chronometer, in parts per
    /// million (positive: the device delivers more audio than the chronometer
    /// says has passed), as measured from the audio captured so far; 0 until
    /// the reader is sure of it to within a few parts per million (some
    /// seconds of audio; see AudioReaderOptions::compensateClockDrift). Measured with or without
    /// compensateClockDrift; to measure it, the reader's capture thread reads
    /// the chronometer too, so the chronometer must answer from any thread.
    /// A source opened anew is measured afresh.
    double GetClockDrift() const;
    /// With compensateClockDrift, the part of that drift the reader does not
    /// follow, in parts per million: 0 while it follows all of it, else what
    /// lies beyond AudioReaderOptions::kMaxFollowedClockDriftPpm (the
    /// compensation is saturated, and the recording drifts by this much).
    /// 0 without the option.
    double GetUnfollowedClockDrift() const;

    /// How the source fared since the reader was made: how many times the
    /// registry reported it gone (or the reader found its stream lost), how
    /// many times the reader took it up again after it returned, and how many
    /// times it moved to a new default output or input.
    struct SourceHistory {
        unsigned lost = 0;     ///< times the source was reported or found gone
        unsigned resumed = 0;  ///< times the reader took it up again on its return
        unsigned followed = 0; ///< times it moved to a new default output or input
    };
    /// The source's history so far (SourceHistory).
    SourceHistory GetSourceHistory() const;

    /// Microseconds of silence the reader filled in since it was made, where
    /// the source delivered nothing (away, not started yet, or late): the
    /// stretches of the recording that hold no captured audio. Audio the
    /// source delivered silent does not count, nor does a gap the device marks
    /// within its own stream (the back-end fills it inside the audio it
    /// brings). Blocks still queued count; a stop takes nothing back.
    std::int64_t GetFilledSilenceUs() const;

private:
    friend class AudioDeviceManager;
    friend struct AudioReaderTestAccess;

    /// Throws InitException when the quality names none of AudioQuality's
    /// values (with an ERROR line), when the descriptor names no listed
    /// source (unless the options resume it) or no capture back-end opens
    /// it, and std::logic_error when the chronometer is null.
    AudioReader(const AudioDeviceInfo& device, AudioQuality quality,
                std::shared_ptr<const Time::IChronometer> chronometer,
                const AudioReaderOptions& options = AudioReaderOptions());
    /// Takes over an implementation built elsewhere.
    explicit AudioReader(std::unique_ptr<Impl> implementation);

    /// Whether the device names a recordable source that the capture back-end
    /// of this system can open: false for the null descriptor and for a
    /// descriptor without an input.
    static bool CanRecord(const AudioDeviceInfo& device);

    std::unique_ptr<Impl> m_impl;
};

} // namespace Sonara
} // namespace Quorvex
