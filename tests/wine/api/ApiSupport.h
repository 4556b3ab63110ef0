// What the tests of the library's public API on a real platform share: the
// paced triangle signal's checker, the paced sine's, a steady chronometer,
// reading a reader's blocks for a while, running the Qt loop while
// waiting, the test program's folder, and the check of a recorded file.
#pragma once

#include <Quorvex/Proc/Data.h>
#include <Quorvex/Sonara/AudioDeviceInfo.h>
#include <Quorvex/Time/IChronometer.h>

#include "common/SignalAnalysis.h"

#include <boost/intrusive_ptr.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ApiTest {

// The endpoint that records the triangle played in real time into a null
// sink (scripts/audio-env), the endpoint that records the sine of
// testsupport::kContinuityTone played the same way, and the endpoint whose
// name is not ASCII.
extern const char* const kRampSource;
extern const char* const kSineSource;
extern const char* const kWideSource;
extern const wchar_t* const kWideSourceWide;

class SteadyChronometer : public Quorvex::Time::IChronometer {
public:
    std::int64_t GetTime() const override
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

// The listed input with this name, or the null device.
Quorvex::Sonara::AudioDeviceInfo FindInput(const std::string& name);

// Interleaved 16-bit samples gathered from blocks, with what the blocks said
// about themselves.
struct Recording {
    std::vector<std::int16_t> samples;
    unsigned channels = 0;
    unsigned rate = 0;
    int blocks = 0;
    int emptyBlocks = 0;        // blocks with no frames
    bool formatChanged = false; // a block with another rate, channel count or sample format
    bool notInt16 = false;
    double longestBlockUs = 0.0;
    // How far the end of each block trailed the chronometer when it was
    // read, minus the first such lag: how the time line drifts.
    double worstLagDriftUs = 0.0;
    double recordedUs = 0.0; // sum of the blocks' frame counts over their rate
    // How much more the recording held than the wall time since the reading
    // began, at its worst right after a block came, that block left out: a
    // reader that keeps to the wall clock never holds more than that time
    // and the block it hands out (negative: it trails).
    double worstLeadUs = -1e18;
};

using BlockSource = std::function<boost::intrusive_ptr<Quorvex::Proc::IDataAudio>()>;

// Reads blocks until `seconds` of wall-clock time have passed (null blocks
// end the reading early and count as an empty block).
Recording Collect(const BlockSource& read, const Quorvex::Time::IChronometer& clock, double seconds);

// The triangle's continuity, frame by frame. Away from its corners the
// signal is a straight line (8 a frame at 48 kHz, scaled by the rate and the
// channel mixing); a lost or doubled frame shifts it off the line by a whole
// 48 kHz step from that frame on, two blocks out of order make it jump.
// At 48 kHz, where nothing rounds the signal, every step is checked, the
// corners' too. Leading silence (the capture's start) is skipped; silence
// later on counts as faults.
struct RampCheck {
    std::size_t frames = 0;          // after the leading silence
    std::size_t checked = 0;         // frames away from the corners, checked for a shift
    double step = 0.0;               // the slope, per frame
    double limit = 0.0;              // the shift off the line that counts as a fault
    double worstOffset = 0.0;        // the largest shift seen
    std::vector<std::size_t> faults; // frame positions (in the whole recording) where the signal is off
    bool channelsDiffer = false;     // the channels should carry one signal
};
RampCheck CheckRamp(const std::vector<std::int16_t>& samples, unsigned channels, unsigned rate);
std::string Describe(const RampCheck& check);
// The first channel's samples around a frame, for a failure's message.
std::string Around(const std::vector<std::int16_t>& samples, unsigned channels, std::size_t frame);

// The paced sine's continuity, as testsupport::CheckPhase sees it (a single
// lost or doubled 48 kHz frame, at any rate the reader converts to): the
// capture's leading silence and the converter's first 20 ms after it are
// left out; silence later on splits the sound in two, and counts as a fault.
struct SineCheck {
    std::size_t frames = 0;    // of sound, after the leading silence
    std::size_t stretches = 0; // of sound between silences: 1 when nothing went silent
    testsupport::PhaseCheck phase;
    bool channelsDiffer = false; // the channels should carry one signal
};
SineCheck CheckSine(const std::vector<std::int16_t>& samples, unsigned channels, unsigned rate);
std::string Describe(const SineCheck& check);

// Runs the Qt loop until `done` holds or the time is up; returns `done()`.
bool PumpUntil(const std::function<bool()>& done, double seconds);
void PumpFor(double seconds);

std::string Narrow(const std::wstring& text);
std::wstring Widen(const std::string& text);

// The folder of the running test program, where sonara-rec.exe stands
// beside it ("." when the program's path is not to be had).
std::wstring ProgramDirectory();

// Checks a file that sonara-rec recorded from kRampSource as Stereo48000 for
// two seconds: of the container `type` (SF_FORMAT_WAV, SF_FORMAT_FLAC) in
// 16-bit PCM, exactly those seconds, and the ramp in place in every frame,
// alike on both channels. The file is deleted once read.
void ExpectTwoSecondsOfTheRamp(const std::wstring& file, int type);

} // namespace ApiTest
