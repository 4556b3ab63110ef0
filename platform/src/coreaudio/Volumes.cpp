// Endpoint volume, peak meters and audio sessions.
#include "coreaudio/Machine.h"
#include "coreaudio/Synthesis.h"

#include "base/Text.h"

#include <winsim/combaseapi.h>

#include <algorithm>
#include <cmath>

namespace winsim {
namespace coreaudio {

// Implements the COM objects through which a client sets an endpoint's volume, reads peak meters
// and reaches audio sessions. Volumes, mutes and session states live in the shared Endpoint and
// Session, so several objects for one endpoint see each other's changes. A session manager leads
// to this process's session or to an enumerator of the endpoint's sessions, both of which yield
// session controls; a control in turn leads to its session's volume and meter. Endpoint volume and
// mute changes are passed to the registered callbacks on a platform thread.
template <> const IID& IidOf<IAudioEndpointVolume>() { return IID_IAudioEndpointVolume; }
// These specializations stand before the classes because ComObject::QueryInterface uses IidOf for
// its interfaces, and C++ requires an explicit specialization to be declared before a use that
// would instantiate the template.
template <> const IID& IidOf<IAudioMeterInformation>() { return IID_IAudioMeterInformation; }
template <> const IID& IidOf<IAudioSessionManager2>() { return IID_IAudioSessionManager2; }
template <> const IID& IidOf<IAudioSessionEnumerator>() { return IID_IAudioSessionEnumerator; }
template <> const IID& IidOf<IAudioSessionControl2>() { return IID_IAudioSessionControl2; }
template <> const IID& IidOf<ISimpleAudioVolume>() { return IID_ISimpleAudioVolume; }

namespace {

// The decibel range the setters accept and GetVolumeRange reports. The lower end also stands for
// silence, since FromDb turns it into exactly 0.
constexpr float kMinDb = -96.0f;
constexpr float kMaxDb = 0.0f;
// 51 positions make 50 intervals: step 0 is scalar 0, step 50 is scalar 1, and neighbours differ
// by 0.02. This is why the code divides and multiplies by kSteps - 1.
constexpr UINT kSteps = 51;

// The logarithm has no finite value at zero, so 0 maps to the floor, as do scalars too small for
// the range: 0.5 gives about -6.02 dB, while 0.00001 would be -100 dB and gives -96.
float ToDb(float scalar) { return scalar <= 0.0f ? kMinDb : std::max(kMinDb, 20.0f * std::log10(scalar)); }
// Undoes ToDb inside the range: -20 dB gives 0.1 and 0 dB gives 1. At the floor it returns a true
// 0 instead of about 0.000016, so a volume of 0 survives a round trip through decibels.
float FromDb(float db) { return db <= kMinDb ? 0.0f : std::pow(10.0f, db / 20.0f); }
// A null context becomes the zero GUID, so a change made without one also replaces the context
// left by the change before it.
GUID ContextOf(LPCGUID context) { return context != nullptr ? *context : GUID{}; }
bool InRange(float v) { return v >= 0.0f && v <= 1.0f; } // false for NaN

// Something every object of an endpoint checks first.
class EndpointBound {
protected:
    // The generation is read through the member e_, not the parameter, which has already been
    // moved from. This relies on e_ being declared before generation_, because members are
    // initialized in declaration order.
    explicit EndpointBound(EndpointPtr e) : e_(std::move(e)), generation_(e_->generation) {}
    bool Valid() const { return Usable(*e_, generation_); }
    EndpointPtr e_;
    std::uint64_t generation_;
};

// The peak of what the endpoint carries now.
float EndpointPeak(const Endpoint& e)
{
    // A render endpoint carries sound only while it is playing; a capture endpoint is metered at
    // all times. Callers hold MachineMutex, as for SessionPeak.
    if (e.flow == eRender && !e.playing) {
        return 0.0f;
    }
    return SignalPeak(e.signal, e.deviceFormat.rate, e.deviceFormat.channels, QpcNow());
}

float SessionPeak(const Endpoint& e, const Session& s)
{
    // Sessions of other processes have no stream here to measure, so their peak is the stored
    // value, and it counts only while the session is active.
    if (!s.own) {
        return s.state == AudioSessionStateActive ? s.peak : 0.0f;
    }
    // Our own render streams play silence; our capture streams meter what they hear.
    if (e.flow == eRender || s.state != AudioSessionStateActive) {
        return 0.0f;
    }
    return SignalPeak(e.signal, e.deviceFormat.rate, e.deviceFormat.channels, QpcNow());
}

// The endpoint's master volume, channel volumes and mute. Decibel methods convert at the boundary
// and share the private helpers with the scalar ones, so the store holds scalars from 0 to 1 only
// through these setters. The helpers take the lock and check the generation; the public methods
// check ranges before calling them.
class EndpointVolume final : public ComObject<IAudioEndpointVolume>, EndpointBound {
public:
    explicit EndpointVolume(EndpointPtr e) : EndpointBound(std::move(e)) {}

    HRESULT STDMETHODCALLTYPE RegisterControlChangeNotify(IAudioEndpointVolumeCallback* pNotify) override
    {
        if (pNotify == nullptr) {
            return E_POINTER;
        }
        WINSIM_FAULT("IAudioEndpointVolume::RegisterControlChangeNotify", e_->idUtf8);
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        // The list owns this reference until UnregisterControlChangeNotify or the endpoint's end.
        // The same pointer may be registered more than once; each registration adds an entry and a
        // reference, and gets its own call.
        pNotify->AddRef();
        e_->volumeCallbacks.push_back(pNotify);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UnregisterControlChangeNotify(IAudioEndpointVolumeCallback* pNotify) override
    {
        if (pNotify == nullptr) {
            return E_POINTER;
        }
        // The generation is deliberately absent from the checks here: a client can still take back
        // its callback, and the reference held on it, after the endpoint was unplugged.
        WINSIM_FAULT("IAudioEndpointVolume::UnregisterControlChangeNotify", e_->idUtf8);
        IAudioEndpointVolumeCallback* found = nullptr;
        {
            Lock lock(MachineMutex());
            auto& list = e_->volumeCallbacks;
            // Only the first match is removed, so a callback registered twice needs two calls to
            // be gone.
            auto it = std::find(list.begin(), list.end(), pNotify);
            if (it != list.end()) {
                found = *it;
                list.erase(it);
            }
        }
        if (found == nullptr) {
            return E_INVALIDARG;
        }
        // Released outside the lock's scope, because dropping the last reference runs the client's
        // own code, which should not execute while the machine is locked.
        found->Release();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetChannelCount(UINT* pnChannelCount) override
    {
        if (pnChannelCount == nullptr) {
            return E_POINTER;
        }
        WINSIM_FAULT("IAudioEndpointVolume::GetChannelCount", e_->idUtf8);
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        *pnChannelCount = e_->deviceFormat.channels;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetMasterVolumeLevel(float fLevelDB, LPCGUID ctx) override
    {
        WINSIM_FAULT("IAudioEndpointVolume::SetMasterVolumeLevel", e_->idUtf8);
        // Written as a negated range test so that NaN, for which both comparisons are false, is
        // rejected as well.
        if (!(fLevelDB >= kMinDb && fLevelDB <= kMaxDb)) {
            return E_INVALIDARG;
        }
        return SetMaster(FromDb(fLevelDB), ctx);
    }
    HRESULT STDMETHODCALLTYPE SetMasterVolumeLevelScalar(float fLevel, LPCGUID ctx) override
    {
        WINSIM_FAULT("IAudioEndpointVolume::SetMasterVolumeLevelScalar", e_->idUtf8);
        if (!InRange(fLevel)) {
            return E_INVALIDARG;
        }
        return SetMaster(fLevel, ctx);
    }
    HRESULT STDMETHODCALLTYPE GetMasterVolumeLevel(float* pfLevelDB) override
    {
        WINSIM_FAULT("IAudioEndpointVolume::GetMasterVolumeLevel", e_->idUtf8);
        float v = 0.0f;
        // GetMaster receives the caller's pointer only to test it for null; the value arrives in
        // v, and the caller's variable stays untouched on failure.
        HRESULT hr = GetMaster(&v, pfLevelDB);
        if (hr == S_OK) {
            *pfLevelDB = ToDb(v);
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetMasterVolumeLevelScalar(float* pfLevel) override
    {
        WINSIM_FAULT("IAudioEndpointVolume::GetMasterVolumeLevelScalar", e_->idUtf8);
        float v = 0.0f;
        HRESULT hr = GetMaster(&v, pfLevel);
        if (hr == S_OK) {
            *pfLevel = v;
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE SetChannelVolumeLevel(UINT nChannel, float fLevelDB, LPCGUID ctx) override
    {
        WINSIM_FAULT("IAudioEndpointVolume::SetChannelVolumeLevel", e_->idUtf8);
        if (!(fLevelDB >= kMinDb && fLevelDB <= kMaxDb)) {
            return E_INVALIDARG;
        }
        return SetChannel(nChannel, FromDb(fLevelDB), ctx);
    }
    HRESULT STDMETHODCALLTYPE SetChannelVolumeLevelScalar(UINT nChannel, float fLevel, LPCGUID ctx) override
    {
        WINSIM_FAULT("IAudioEndpointVolume::SetChannelVolumeLevelScalar", e_->idUtf8);
        if (!InRange(fLevel)) {
            return E_INVALIDARG;
        }
        return SetChannel(nChannel, fLevel, ctx);
    }
    HRESULT STDMETHODCALLTYPE GetChannelVolumeLevel(UINT nChannel, float* pfLevelDB) override
    {
        WINSIM_FAULT("IAudioEndpointVolume::GetChannelVolumeLevel", e_->idUtf8);
        // GetChannel leaves the scalar in the caller's variable, which is then converted to
        // decibels in place. On failure nothing was written, so there is nothing to convert.
        HRESULT hr = GetChannel(nChannel, pfLevelDB);
        if (hr == S_OK) {
            *pfLevelDB = ToDb(*pfLevelDB);
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetChannelVolumeLevelScalar(UINT nChannel, float* pfLevel) override
    {
        WINSIM_FAULT("IAudioEndpointVolume::GetChannelVolumeLevelScalar", e_->idUtf8);
        return GetChannel(nChannel, pfLevel);
    }
    HRESULT STDMETHODCALLTYPE SetMute(BOOL bMute, LPCGUID ctx) override
    {
        WINSIM_FAULT("IAudioEndpointVolume::SetMute", e_->idUtf8);
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        bool mute = bMute != FALSE;
        // Setting the mute to what it already is returns S_FALSE, keeps the earlier context and
        // calls no callback. The volume setters differ: they report a change even when the value
        // is the same.
        if (mute == e_->mute) {
            return S_FALSE;
        }
        e_->mute = mute;
        e_->volumeContext = ContextOf(ctx);
        Changed();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMute(BOOL* pbMute) override
    {
        if (pbMute == nullptr) {
            return E_POINTER;
        }
        WINSIM_FAULT("IAudioEndpointVolume::GetMute", e_->idUtf8);
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        *pbMute = e_->mute ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetVolumeStepInfo(UINT* pnStep, UINT* pnStepCount) override
    {
        if (pnStep == nullptr || pnStepCount == nullptr) {
            return E_POINTER;
        }
        // The volume is rounded to the nearest step, since SetMasterVolumeLevelScalar can leave it
        // between two: 0.5 is step 25, and 0.33 (16.5 steps) lies midway between 16 and 17.
        WINSIM_FAULT("IAudioEndpointVolume::GetVolumeStepInfo", e_->idUtf8);
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        *pnStep = static_cast<UINT>(std::lround(e_->volume * (kSteps - 1)));
        *pnStepCount = kSteps;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE VolumeStepUp(LPCGUID ctx) override
    {
        WINSIM_FAULT("IAudioEndpointVolume::VolumeStepUp", e_->idUtf8);
        return Step(+1, ctx);
    }
    HRESULT STDMETHODCALLTYPE VolumeStepDown(LPCGUID ctx) override
    {
        WINSIM_FAULT("IAudioEndpointVolume::VolumeStepDown", e_->idUtf8);
        return Step(-1, ctx);
    }
    HRESULT STDMETHODCALLTYPE QueryHardwareSupport(DWORD* pdwHardwareSupportMask) override
    {
        if (pdwHardwareSupportMask == nullptr) {
            return E_POINTER;
        }
        WINSIM_FAULT("IAudioEndpointVolume::QueryHardwareSupport", e_->idUtf8);
        *pdwHardwareSupportMask = 0; // all in software
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetVolumeRange(float* pflVolumeMindB, float* pflVolumeMaxdB,
                                             float* pflVolumeIncrementdB) override
    {
        if (pflVolumeMindB == nullptr || pflVolumeMaxdB == nullptr || pflVolumeIncrementdB == nullptr) {
            return E_POINTER;
        }
        // The increment is an average over the range, 96 dB / 50 = 1.92 dB. VolumeStepUp and
        // VolumeStepDown move evenly in the scalar instead, so their size in decibels varies with
        // the volume.
        WINSIM_FAULT("IAudioEndpointVolume::GetVolumeRange", e_->idUtf8);
        *pflVolumeMindB = kMinDb;
        *pflVolumeMaxdB = kMaxDb;
        *pflVolumeIncrementdB = (kMaxDb - kMinDb) / (kSteps - 1);
        return S_OK;
    }

private:
    // Expects a scalar already checked to be from 0 to 1. Value, context and the queued
    // notification are handled under one lock, so a callback receives the context that belongs to
    // its value.
    HRESULT SetMaster(float v, LPCGUID ctx)
    {
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        e_->volume = v;
        e_->volumeContext = ContextOf(ctx);
        Changed();
        return S_OK;
    }
    HRESULT GetMaster(float* v, const float* out)
    {
        if (out == nullptr) {
            return E_POINTER;
        }
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        *v = e_->volume;
        return S_OK;
    }
    // Must be called with MachineMutex held. Resizing on every call makes the list follow the
    // current device format: added channels start at 1.0, and those beyond a smaller count are
    // dropped. The reference is good until the next resize that reallocates.
    std::vector<float>& Channels()
    {
        e_->channelVolumes.resize(e_->deviceFormat.channels, 1.0f);
        return e_->channelVolumes;
    }
    HRESULT SetChannel(UINT channel, float v, LPCGUID ctx)
    {
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        // Channels are numbered from 0, so on a stereo endpoint 0 and 1 pass and 2 is refused. The
        // check comes after the validity test because the count belongs to the endpoint's present
        // format.
        if (channel >= Channels().size()) {
            return E_INVALIDARG;
        }
        Channels()[channel] = v;
        e_->volumeContext = ContextOf(ctx);
        Changed();
        return S_OK;
    }
    HRESULT GetChannel(UINT channel, float* out)
    {
        if (out == nullptr) {
            return E_POINTER;
        }
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        if (channel >= Channels().size()) {
            return E_INVALIDARG;
        }
        *out = Channels()[channel];
        return S_OK;
    }
    // Moves the master volume by one step, with +1 for up and -1 for down. Reading and writing
    // happen under one lock, so concurrent steps are not lost.
    HRESULT Step(int direction, LPCGUID ctx)
    {
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        // The volume is first snapped to the nearest step and then moved: 0.5 is step 25, goes up
        // to 26 and becomes 0.52, and 0.51 does not stay off the grid.
        long step = std::lround(e_->volume * (kSteps - 1)) + direction;
        // At the ends the step stays put: at volume 1.0, one up gives 51, which is cut back to 50.
        // The call still succeeds and still notifies.
        step = std::clamp(step, 0L, static_cast<long>(kSteps - 1));
        e_->volume = static_cast<float>(step) / (kSteps - 1);
        e_->volumeContext = ContextOf(ctx);
        Changed();
        return S_OK;
    }
    // Tells the registered callbacks, on a platform thread. MachineMutex held.
    void Changed()
    {
        // A copy, because the list may change between this call and the delivery. With no
        // callbacks registered nothing is queued.
        auto callbacks = e_->volumeCallbacks;
        if (callbacks.empty()) {
            return;
        }
        // One reference per entry is taken while the lock still protects the list. It keeps a
        // callback alive if it is unregistered before delivery; such a callback still receives
        // this change.
        for (auto* cb : callbacks) {
            cb->AddRef();
        }
        GUID context = e_->volumeContext;
        BOOL muted = e_->mute ? TRUE : FALSE;
        float volume = e_->volume;
        // The values are captured now, so each callback learns the state at its own change, even
        // if the volume has moved on by the time the platform thread runs.
        RunOnPlatformThread([callbacks, context, muted, volume] {
            AUDIO_VOLUME_NOTIFICATION_DATA data{};
            data.guidEventContext = context;
            data.bMuted = muted;
            data.fMasterVolume = volume;
            // The structure ends in an array of one element, so a single channel fits without a
            // larger allocation; it carries the master volume.
            data.nChannels = 1;
            data.afChannelVolumes[0] = volume;
            for (auto* cb : callbacks) {
                cb->OnNotify(&data);
                // Gives back the reference taken when the change was queued. Each queued change
                // takes and releases its own, so several may be pending for one callback.
                cb->Release();
            }
        });
    }
};

// Serves two kinds of meter: without a session it shows what the endpoint carries, with one it
// shows that session's peak. CreateEndpointMeter makes the first kind, SessionControl::QueryMore
// the second.
class EndpointMeter final : public ComObject<IAudioMeterInformation>, EndpointBound {
public:
    explicit EndpointMeter(EndpointPtr e, SessionPtr s = nullptr) : EndpointBound(std::move(e)), s_(std::move(s)) {}

    HRESULT STDMETHODCALLTYPE GetPeakValue(float* pfPeak) override
    {
        if (pfPeak == nullptr) {
            return E_POINTER;
        }
        WINSIM_FAULT("IAudioMeterInformation::GetPeakValue", e_->idUtf8);
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        *pfPeak = s_ ? SessionPeak(*e_, *s_) : EndpointPeak(*e_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMeteringChannelCount(UINT* pnChannelCount) override
    {
        if (pnChannelCount == nullptr) {
            return E_POINTER;
        }
        WINSIM_FAULT("IAudioMeterInformation::GetMeteringChannelCount", e_->idUtf8);
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        *pnChannelCount = e_->deviceFormat.channels;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetChannelsPeakValues(UINT32 u32ChannelCount, float* afPeakValues) override
    {
        if (afPeakValues == nullptr) {
            return E_POINTER;
        }
        WINSIM_FAULT("IAudioMeterInformation::GetChannelsPeakValues", e_->idUtf8);
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        // The caller's count must match the format exactly, since it tells how many floats the
        // buffer holds; callers get it from GetMeteringChannelCount.
        if (u32ChannelCount != e_->deviceFormat.channels) {
            return E_INVALIDARG;
        }
        // SignalPeak yields one maximum over all channels, so every channel reports the same
        // number.
        float peak = s_ ? SessionPeak(*e_, *s_) : EndpointPeak(*e_);
        std::fill(afPeakValues, afPeakValues + u32ChannelCount, peak);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryHardwareSupport(DWORD* pdwHardwareSupportMask) override
    {
        if (pdwHardwareSupportMask == nullptr) {
            return E_POINTER;
        }
        WINSIM_FAULT("IAudioMeterInformation::QueryHardwareSupport", e_->idUtf8);
        *pdwHardwareSupportMask = 0;
        return S_OK;
    }

private:
    // Null for the endpoint's own meter.
    SessionPtr s_;
};


// The volume and mute of one session. At most one of these is offered for sharing per session:
// Session::volumeObject points to it without a reference, CreateSessionVolume hands it out again,
// and the destructor withdraws it.
class SessionVolume final : public ComObject<ISimpleAudioVolume>, EndpointBound {
public:
    SessionVolume(EndpointPtr e, SessionPtr s) : EndpointBound(std::move(e)), s_(std::move(s)) {}
    ~SessionVolume() override
    {
        // CreateSessionVolume reads volumeObject under the same lock, so destruction cannot finish
        // while it is looking at this object.
        Lock lock(MachineMutex());
        // A newer object may have taken the place of this one, for instance after the endpoint's
        // generation changed; its pointer must then be left alone.
        if (s_->volumeObject == this) {
            s_->volumeObject = nullptr;
        }
    }
    // A reference for a new holder, while the endpoint has not changed since.
    bool TryShare() { return Valid() && TryAddRefImpl(); }

    HRESULT STDMETHODCALLTYPE SetMasterVolume(float fLevel, LPCGUID EventContext) override
    {
        WINSIM_FAULT("ISimpleAudioVolume::SetMasterVolume", e_->idUtf8);
        if (!InRange(fLevel)) {
            return E_INVALIDARG;
        }
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        // Unlike the endpoint's setters, this stores value and context without calling anyone.
        s_->volume = fLevel;
        s_->lastContext = ContextOf(EventContext);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMasterVolume(float* pfLevel) override
    {
        if (pfLevel == nullptr) {
            return E_POINTER;
        }
        WINSIM_FAULT("ISimpleAudioVolume::GetMasterVolume", e_->idUtf8);
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        *pfLevel = s_->volume;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetMute(const BOOL bMute, LPCGUID EventContext) override
    {
        WINSIM_FAULT("ISimpleAudioVolume::SetMute", e_->idUtf8);
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        s_->mute = bMute != FALSE;
        s_->lastContext = ContextOf(EventContext);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMute(BOOL* pbMute) override
    {
        if (pbMute == nullptr) {
            return E_POINTER;
        }
        WINSIM_FAULT("ISimpleAudioVolume::GetMute", e_->idUtf8);
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        *pbMute = s_->mute ? TRUE : FALSE;
        return S_OK;
    }

private:
    SessionPtr s_;
};

// A client's handle to one session, its own or another process's. Several controls may exist for
// one session and all read the same Session, which the shared pointer keeps alive even if it
// leaves the endpoint's list.
class SessionControl final : public ComObject<IAudioSessionControl2>, EndpointBound {
public:
    SessionControl(EndpointPtr e, SessionPtr s) : EndpointBound(std::move(e)), s_(std::move(s)) {}

    HRESULT STDMETHODCALLTYPE GetState(AudioSessionState* pRetVal) override
    {
        if (pRetVal == nullptr) {
            return E_POINTER;
        }
        WINSIM_FAULT("IAudioSessionControl::GetState", e_->idUtf8);
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        *pRetVal = s_->state;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDisplayName(LPWSTR* pRetVal) override { return Text(pRetVal, L"", "IAudioSessionControl::GetDisplayName"); }
    HRESULT STDMETHODCALLTYPE SetDisplayName(LPCWSTR, LPCGUID) override { return Valid() ? S_OK : AUDCLNT_E_DEVICE_INVALIDATED; }
    HRESULT STDMETHODCALLTYPE GetIconPath(LPWSTR* pRetVal) override { return Text(pRetVal, L"", "IAudioSessionControl::GetIconPath"); }
    HRESULT STDMETHODCALLTYPE SetIconPath(LPCWSTR, LPCGUID) override { return Valid() ? S_OK : AUDCLNT_E_DEVICE_INVALIDATED; }
    HRESULT STDMETHODCALLTYPE GetGroupingParam(GUID* pRetVal) override
    {
        if (pRetVal == nullptr) {
            return E_POINTER;
        }
        *pRetVal = GUID{};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetGroupingParam(LPCGUID, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RegisterAudioSessionNotification(IAudioSessionEvents* n) override
    {
        return n == nullptr ? E_POINTER : S_OK; // the simulated sessions raise no session events
    }
    HRESULT STDMETHODCALLTYPE UnregisterAudioSessionNotification(IAudioSessionEvents* n) override
    {
        return n == nullptr ? E_POINTER : S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSessionIdentifier(LPWSTR* pRetVal) override
    {
        std::wstring id;
        {
            Lock lock(MachineMutex());
            // The session identifier is the part of the instance identifier before "%b". Without
            // that marker find returns npos, and substr then yields the whole string.
            id = s_->instanceId.substr(0, s_->instanceId.find(L"%b"));
        }
        return Text(pRetVal, id, "IAudioSessionControl2::GetSessionIdentifier");
    }
    HRESULT STDMETHODCALLTYPE GetSessionInstanceIdentifier(LPWSTR* pRetVal) override
    {
        std::wstring id;
        {
            Lock lock(MachineMutex());
            id = s_->instanceId;
        }
        return Text(pRetVal, id, "IAudioSessionControl2::GetSessionInstanceIdentifier");
    }
    HRESULT STDMETHODCALLTYPE GetProcessId(DWORD* pRetVal) override
    {
        if (pRetVal == nullptr) {
            return E_POINTER;
        }
        WINSIM_FAULT("IAudioSessionControl2::GetProcessId", e_->idUtf8);
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        *pRetVal = s_->pid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsSystemSoundsSession() override
    {
        WINSIM_FAULT("IAudioSessionControl2::IsSystemSoundsSession", e_->idUtf8);
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        // S_FALSE is a success code, so callers must compare with S_OK; SUCCEEDED would be true
        // for either answer.
        return s_->systemSounds ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE SetDuckingPreference(BOOL) override { return S_OK; }

protected:
    std::string FaultDevice() const override { return e_->idUtf8; }
    // Reached when the requested interface is neither IUnknown nor IAudioSessionControl2.
    // QueryInterface adds no reference on this path, so each branch must supply the caller's own.
    HRESULT QueryMore(REFIID riid, void** ppv) override
    {
        if (riid == IID_IAudioSessionControl) {
            AddRefImpl();
            *ppv = static_cast<IAudioSessionControl*>(this);
            return S_OK;
        }
        // The session's volume and meter are reached from its control.
        if (riid == IID_ISimpleAudioVolume) {
            // No AddRefImpl here: CreateSessionVolume returns a pointer that already carries the
            // caller's reference, and it belongs to a different object than this control.
            return CreateSessionVolume(e_, s_, reinterpret_cast<ISimpleAudioVolume**>(ppv));
        }
        // Each query makes a new meter, whose initial reference goes to the caller. Sharing is
        // kept for the volume object alone.
        if (riid == IID_IAudioMeterInformation) {
            *ppv = static_cast<IAudioMeterInformation*>(new EndpointMeter(e_, s_));
            return S_OK;
        }
        return E_NOINTERFACE;
    }

private:
    // Common end of the string getters: hands the caller a newly allocated copy. The output is
    // cleared before the steps that can fail, so a failed call leaves null there. The method name
    // is passed in so that each getter has its own fault point.
    HRESULT Text(LPWSTR* out, const std::wstring& text, const char* method)
    {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        WINSIM_FAULT(method, e_->idUtf8);
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        *out = base::AllocString(text);
        return *out != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    SessionPtr s_;
};

// Walks the sessions the endpoint had when the enumerator was made. Sessions added later do not
// appear, and those listed stay alive through the shared pointers, so indexes keep their meaning.
class SessionEnumerator final : public ComObject<IAudioSessionEnumerator>, EndpointBound {
public:
    SessionEnumerator(EndpointPtr e, std::vector<SessionPtr> sessions)
        : EndpointBound(std::move(e)), sessions_(std::move(sessions))
    {
    }

    HRESULT STDMETHODCALLTYPE GetCount(int* SessionCount) override
    {
        if (SessionCount == nullptr) {
            return E_POINTER;
        }
        // The list is never modified after construction, so the count needs neither the lock nor a
        // validity check.
        WINSIM_FAULT("IAudioSessionEnumerator::GetCount", e_->idUtf8);
        *SessionCount = static_cast<int>(sessions_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSession(int index, IAudioSessionControl** Session) override
    {
        if (Session == nullptr) {
            return E_POINTER;
        }
        *Session = nullptr;
        WINSIM_FAULT("IAudioSessionEnumerator::GetSession", e_->idUtf8);
        // The sign is tested first, because a negative index converted to size_t would become a
        // huge number.
        if (index < 0 || static_cast<std::size_t>(index) >= sessions_.size()) {
            return E_INVALIDARG;
        }
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        // Every call makes a new control, also for an index asked before; the controls share the
        // Session behind it.
        return CreateSessionControl(e_, sessions_[static_cast<std::size_t>(index)], Session);
    }

private:
    std::vector<SessionPtr> sessions_; // a snapshot
};

// The entry point to an endpoint's sessions. The two direct getters lead to this process's
// session, the enumerator to all sessions on the endpoint.
class SessionManager final : public ComObject<IAudioSessionManager2>, EndpointBound {
public:
    explicit SessionManager(EndpointPtr e) : EndpointBound(std::move(e)) {}

    // The session GUID and the flags are ignored: every request from this process ends at the one
    // session OwnSession keeps for the endpoint, which it creates if there is none yet.
    HRESULT STDMETHODCALLTYPE GetAudioSessionControl(LPCGUID, DWORD, IAudioSessionControl** SessionControl) override
    {
        if (SessionControl == nullptr) {
            return E_POINTER;
        }
        *SessionControl = nullptr;
        WINSIM_FAULT("IAudioSessionManager::GetAudioSessionControl", e_->idUtf8);
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        return CreateSessionControl(e_, OwnSession(e_), SessionControl);
    }
    HRESULT STDMETHODCALLTYPE GetSimpleAudioVolume(LPCGUID, DWORD, ISimpleAudioVolume** AudioVolume) override
    {
        if (AudioVolume == nullptr) {
            return E_POINTER;
        }
        *AudioVolume = nullptr;
        WINSIM_FAULT("IAudioSessionManager::GetSimpleAudioVolume", e_->idUtf8);
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        // CreateSessionVolume locks MachineMutex again while it is held here, which works because
        // the mutex is recursive.
        return CreateSessionVolume(e_, OwnSession(e_), AudioVolume);
    }
    HRESULT STDMETHODCALLTYPE GetSessionEnumerator(IAudioSessionEnumerator** SessionEnum) override
    {
        if (SessionEnum == nullptr) {
            return E_POINTER;
        }
        *SessionEnum = nullptr;
        WINSIM_FAULT("IAudioSessionManager2::GetSessionEnumerator", e_->idUtf8);
        // The session list is copied into the enumerator under this lock, so it cannot change
        // halfway through the copy.
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        *SessionEnum = new SessionEnumerator(e_, e_->sessions);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RegisterSessionNotification(IAudioSessionNotification* n) override
    {
        return n == nullptr ? E_POINTER : S_OK; // no sessions appear on their own here
    }
    HRESULT STDMETHODCALLTYPE UnregisterSessionNotification(IAudioSessionNotification* n) override
    {
        return n == nullptr ? E_POINTER : S_OK;
    }
    HRESULT STDMETHODCALLTYPE RegisterDuckNotification(LPCWSTR, IAudioVolumeDuckNotification* n) override
    {
        return n == nullptr ? E_POINTER : S_OK;
    }
    HRESULT STDMETHODCALLTYPE UnregisterDuckNotification(IAudioVolumeDuckNotification* n) override
    {
        return n == nullptr ? E_POINTER : S_OK;
    }

protected:
    HRESULT QueryMore(REFIID riid, void** ppv) override
    {
        // IAudioSessionManager is the base of IAudioSessionManager2 and not in ComObject's
        // interface list, so it has to be answered here.
        if (riid != IID_IAudioSessionManager) {
            return E_NOINTERFACE;
        }
        AddRefImpl();
        *ppv = static_cast<IAudioSessionManager*>(this);
        return S_OK;
    }
};

// Turns a newly made object into the interface the caller asked for. Takes over the creator's
// reference, so the object must not be used after the call.
template <class T>
HRESULT Hand(T* object, REFIID riid, void** ppv)
{
    InnerQuery inner;
    HRESULT hr = object->QueryInterface(riid, ppv);
    // On success the reference from QueryInterface remains and belongs to the caller. On failure
    // this was the last one, and the object is destroyed instead of leaking.
    object->Release();
    return hr;
}

} // namespace

HRESULT CreateEndpointVolume(const EndpointPtr& e, REFIID riid, void** ppv) { return Hand(new EndpointVolume(e), riid, ppv); }
HRESULT CreateEndpointMeter(const EndpointPtr& e, REFIID riid, void** ppv) { return Hand(new EndpointMeter(e), riid, ppv); }
HRESULT CreateSessionManager(const EndpointPtr& e, REFIID riid, void** ppv) { return Hand(new SessionManager(e), riid, ppv); }

// The object's initial reference becomes the caller's, so there is no AddRef; this version cannot
// fail over an interface identifier, because the type is fixed.
HRESULT CreateSessionControl(const EndpointPtr& e, const SessionPtr& s, IAudioSessionControl** out)
{
    *out = new SessionControl(e, s);
    return S_OK;
}

HRESULT CreateSessionVolume(const EndpointPtr& e, const SessionPtr& s, ISimpleAudioVolume** out)
{
    // Looking up, sharing and replacing the object happen under one lock, so two callers cannot
    // both find none and each make their own. SessionControl::QueryMore calls this without holding
    // the lock.
    Lock lock(MachineMutex());
    auto* alive = static_cast<SessionVolume*>(s->volumeObject);
    // TryShare refuses when the endpoint's generation has moved on or no reference can be added
    // any more. A fresh object bound to the present generation is then made instead of handing out
    // one that would only report invalidation.
    if (alive != nullptr && alive->TryShare()) {
        *out = alive;
        return S_OK;
    }
    auto* made = new SessionVolume(e, s);
    // Stored without a reference, so the session does not keep the object alive; its destructor
    // clears the pointer. Any earlier object loses its place here but goes on serving its holders.
    s->volumeObject = made;
    *out = made;
    return S_OK;
}

} // namespace coreaudio
} // namespace winsim
