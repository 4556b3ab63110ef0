/// @file
/// What a host may ask of a reader beyond its device, quality and clock.
/// Every option is off by default; a reader made without options behaves as
/// one made with the defaults.
#pragma once

namespace Quorvex {
namespace Sonara {

/// The host's choices for a reader (AudioDeviceManager::CreateReader); each
/// off by default.
struct AudioReaderOptions {
    /// A capture device runs on its own clock, a little fast or slow against
    /// the caller's chronometer, so a long recording drifts away from it. With
    /// this option the reader measures the drift and stretches or squeezes the
    /// audio smoothly (never by dropping or repeating blocks) so that the
    /// blocks' time line stays on the chronometer. The audio then always
    /// passes the converter, even when the device's format is the one asked
    /// for. The reader follows a device whose clock is off by up to
    /// kMaxFollowedClockDriftPpm either way; a device further off is
    /// corrected by that much only, the rest of its drift stays in the
    /// recording, and the reader says so once in a WARNING line and in
    /// AudioReader::GetUnfollowedClockDrift(). The reader acts on its figure
    /// only once it has measured the drift to within a few parts per million,
    /// which takes some seconds of audio (about 4 s on a stream whose packets
    /// carry their capture times, 10 to 20 s where blocks are timed as they
    /// arrive, unevenly); until then the audio passes unstretched.
    bool compensateClockDrift = false;
    /// The most a device's clock may be off, either way, in parts per
    /// million, for compensateClockDrift to follow it in full: 1 %, far more
    /// than any working crystal.
    static constexpr double kMaxFollowedClockDriftPpm = 10000.0;
    /// When the source goes away and a source with the same uid is listed
    /// again, the reader opens it anew and goes on recording it. The time in
    /// between is silence, so the time line stays continuous and in step with
    /// the wall clock, also across a Stop and Start while the source is away.
    /// A source gone and back before the registry looked again is found by
    /// its stream, which the platform then reports lost; a source that only
    /// brings nothing (the system sound while nothing plays) is neither
    /// opened anew nor counted as resumed. A stream that brings nothing is
    /// also asked now and then whether it is lost, as some platforms tell no
    /// one of a removed source: the source then counts as lost and is tried
    /// again twice a second until it opens. A reader made for a uid that no
    /// listed source has waits for it in the same way, in silence. A source
    /// renumbered by another one's coming or going is the same source: its
    /// stream goes on, and nothing is counted.
    bool resumeWhenSourceReturns = false;
    /// For the system sound (the grabber role): when another source takes
    /// that role, the reader moves to it on the next device change, with the
    /// same time line rules; a change of the capture format is absorbed by the
    /// conversion to the reader's quality.
    bool followDefaultOutput = false;
    /// Hands blocks out about every 10 ms instead of about every 200 ms, for
    /// a host that meters, monitors or sends the audio live. The capture
    /// thread then wakes on the platform's signal that the device has a new
    /// period where there is one (on the legacy path it uses short wave-in
    /// buffers) and joins the platform's professional-audio scheduling class;
    /// the time line keeps every rule it has at the usual cadence. Blocks are
    /// shorter and more frequent, and capture costs somewhat more CPU.
    bool lowLatency = false;
    /// For the source holding the current-input role (on the Core Audio path,
    /// the default capture endpoint): when another source takes that role,
    /// the reader moves to it on the next device change, with the same time
    /// line rules as followDefaultOutput. On the legacy path no source holds
    /// the role, and the option changes nothing.
    bool followDefaultInput = false;
};

} // namespace Sonara
} // namespace Quorvex
