// Format probing of the wave-in back-end: trial opens that tell which of the
// standard 16-bit formats a device takes without the system converting.
#include "Win/CapturerAudio/CapturerAudioWaveform.h"

#include <Quorvex/Core/StringConversion.h>

#include <glog/logging.h>

#include <sstream>

namespace Quorvex {
namespace Sonara {

// Rates rise down the table and mono comes before stereo at each rate, so a later entry is the
// richer recording. Entry 0 is also the gate of the probe: if it does not open, the others are not
// tried.
const DWORD g_audioFormats[kAudioFormatCount] = {
    WAVE_FORMAT_1M16, WAVE_FORMAT_1S16,  WAVE_FORMAT_2M16,  WAVE_FORMAT_2S16,  WAVE_FORMAT_4M16,
    WAVE_FORMAT_4S16, WAVE_FORMAT_48M16, WAVE_FORMAT_48S16, WAVE_FORMAT_96M16, WAVE_FORMAT_96S16,
};

namespace {

// WAVE_FORMAT_DIRECT keeps the system from converting on the device's behalf, so a successful open
// tells that the device itself takes the format. CALLBACK_FUNCTION makes waveInOpen read its
// callback argument as a function address.
constexpr DWORD kTrialOpenFlags = CALLBACK_FUNCTION | WAVE_FORMAT_DIRECT;

// Trial opens queue no buffers, so nothing arrives worth handling.
void CALLBACK IgnoreWaveInMessage(HWAVEIN, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}

// A device opened on trial, closed with its holder. A close that fails is
// logged and changes nothing else: the handle is given up.
class TrialHandle {
public:
    explicit TrialHandle(std::uint16_t device) : m_device(device) {}
    ~TrialHandle() { Close(); }
    TrialHandle(const TrialHandle&) = delete;
    TrialHandle& operator=(const TrialHandle&) = delete;

    // Opens the device with `format`, closing what the holder had first.
    MMRESULT Open(const WAVEFORMATEX& format)
    {
        // The old handle goes first, since overwriting m_handle would leave it open with nothing
        // left to close it.
        Close();
        HWAVEIN opened = nullptr;
        const MMRESULT result = waveInOpen(&opened, m_device, &format,
                                           reinterpret_cast<DWORD_PTR>(&IgnoreWaveInMessage), 0, kTrialOpenFlags);
        if (result == MMSYSERR_NOERROR) {
            // Stored only on success, so m_handle is either null or a handle that still has to be
            // closed.
            m_handle = opened;
        }
        return result;
    }

    void Close()
    {
        if (m_handle == nullptr) {
            return;
        }
        const MMRESULT result = waveInClose(m_handle);
        // Cleared before the result is looked at, so that a later Close, or the destructor's, does
        // not pass the same handle to waveInClose again.
        m_handle = nullptr;
        if (result != MMSYSERR_NOERROR) {
            LOG(ERROR) << "Can't close a trial wave in handle (device: " << m_device << "): waveInClose failed "
                       << MmResultToText(result);
        }
    }

private:
    std::uint16_t m_device;
    HWAVEIN m_handle = nullptr;
};

// Runs the probe; false when entry 0 does not open.
bool ChooseFormat(std::uint16_t device, WAVEFORMATEX* chosenFormat)
{
    TrialHandle first(device);
    const MMRESULT firstResult = first.Open(FormatFromFlag(g_audioFormats[0]));
    if (firstResult != MMSYSERR_NOERROR) {
        LOG(ERROR) << "Error waveInOpen : " << MmResultToText(firstResult) << std::endl;
        return false;
    }

    // The first handle stays open meanwhile: a driver that allows one open
    // at a time keeps entry 0.
    std::size_t chosen = 0;
    // A refusal does not end the search, because a device may refuse one format and take a later
    // one: if only entries 0, 1, 3 and 5 open, chosen goes 0, 1, 3, 5 and the result is 44100 Hz
    // stereo. Each refusal is logged at ERROR even though the probe as a whole still succeeds.
    for (std::size_t i = 1; i < kAudioFormatCount; ++i) {
        TrialHandle trial(device);
        const MMRESULT result = trial.Open(FormatFromFlag(g_audioFormats[i]));
        if (result == MMSYSERR_NOERROR) {
            trial.Close();
            chosen = i;
        } else {
            LOG(ERROR) << "Error waveInOpen (g_audioFormats[" << i << "] = " << g_audioFormats[i]
                       << "): " << MmResultToText(result) << std::endl;
        }
    }
    first.Close();
    *chosenFormat = FormatFromFlag(g_audioFormats[chosen]);
    return true;
}

} // namespace

// The remaining fields are derived from rate and channels: WAVE_FORMAT_2S16 gives 22050 Hz and 2
// channels, so blocks of 2 * 2 = 4 bytes and 22050 * 4 = 88200 bytes per second. An unknown flag
// leaves all of these at zero, while the PCM tag and the 16 bits are still set.
WAVEFORMATEX FormatFromFlag(DWORD flag)
{
    struct FlagFormat {
        DWORD flag;
        DWORD rate;
        WORD channels;
    };
    static constexpr FlagFormat kFormats[] = {
        {WAVE_FORMAT_1M16, 11025, 1},  {WAVE_FORMAT_1S16, 11025, 2},  {WAVE_FORMAT_2M16, 22050, 1},
        {WAVE_FORMAT_2S16, 22050, 2},  {WAVE_FORMAT_4M16, 44100, 1},  {WAVE_FORMAT_4S16, 44100, 2},
        {WAVE_FORMAT_48M16, 48000, 1}, {WAVE_FORMAT_48S16, 48000, 2}, {WAVE_FORMAT_96M16, 96000, 1},
        {WAVE_FORMAT_96S16, 96000, 2},
    };
    WORD channels = 0;
    DWORD rate = 0;
    for (const FlagFormat& entry : kFormats) {
        if (entry.flag == flag) {
            channels = entry.channels;
            rate = entry.rate;
        }
    }
    WAVEFORMATEX format;
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = static_cast<WORD>(channels * 2);
    format.nAvgBytesPerSec = rate * format.nBlockAlign;
    format.cbSize = 0;
    return format;
}

std::string MmResultToText(MMRESULT code)
{
    // The code is written in hexadecimal, so 2 becomes "( Error: 0x2 )". The text is built wide
    // and converted to UTF-8 for the narrow log streams.
    std::wostringstream text;
    text << std::hex << std::showbase << static_cast<std::uint32_t>(code);
    return Core::Utf8FromWstring(L"( Error: " + text.str() + L" )");
}

bool CCapturerAudioWaveform::AcceptedFormats(std::uint16_t device, std::vector<WAVEFORMATEX>* formats)
{
    if (formats == nullptr) {
        return false;
    }
    formats->clear();
    for (std::size_t i = 0; i < kAudioFormatCount; ++i) {
        const WAVEFORMATEX format = FormatFromFlag(g_audioFormats[i]);
        // A format query produces no handle, hence the null pointer, and needs no callback.
        // WAVERR_BADFORMAT is the ordinary "no" and only skips the entry.
        const MMRESULT result = waveInOpen(nullptr, device, &format, 0, 0, WAVE_FORMAT_QUERY | WAVE_FORMAT_DIRECT);
        if (result == MMSYSERR_NOERROR) {
            formats->push_back(format);
        } else if (result != WAVERR_BADFORMAT) {
            LOG(ERROR) << "Can't ask wave in device " << device << " for its formats: waveInOpen failed "
                       << MmResultToText(result);
            // Formats found before the failure are dropped, so that a caller does not take a
            // partial list for the whole one.
            formats->clear();
            return false;
        }
    }
    return true;
}

bool CCapturerAudioWaveform::ProbeFormat(std::uint16_t device, std::uint16_t /*item*/, WAVEFORMATEX* format)
{
    if (format == nullptr) {
        return false;
    }
    return ChooseFormat(device, format);
}

bool CCapturerAudioWaveform::CanOpenDevice(std::uint16_t device, std::uint16_t /*item*/)
{
    WAVEFORMATEX format;
    if (!ChooseFormat(device, &format)) {
        return false;
    }
    // ChooseFormat has closed its own handles by now, so this open competes with none of them. It
    // can still fail, for instance when another program took the device in between.
    TrialHandle handle(device);
    const MMRESULT result = handle.Open(format);
    if (result != MMSYSERR_NOERROR) {
        LOG(ERROR) << "Error waveInOpen: " << MmResultToText(result) << std::endl;
        return false;
    }
    handle.Close();
    return true;
}

} // namespace Sonara
} // namespace Quorvex
