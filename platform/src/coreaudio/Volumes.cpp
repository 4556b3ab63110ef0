// Endpoint volume, peak meters and audio sessions.
#include "coreaudio/Machine.h"
#include "coreaudio/Synthesis.h"

#include "base/Text.h"

#include <winsim/combaseapi.h>

#include <algorithm>
#include <cmath>

namespace winsim {
namespace coreaudio {

// Implements the volume, peak meter and audio session interfaces of a simulated endpoint as COM
// objects. The objects keep little state of their own: they work on the shared endpoint and
// session records under MachineMutex, so separate objects for one endpoint see each other's
// changes. They remember the endpoint's generation from construction, and most calls answer
// AUDCLNT_E_DEVICE_INVALIDATED once that generation is no longer usable. The session manager leads
// to controls, directly or through an enumerator, and a control leads on to its session's volume
// and meter. Endpoint volume changes are copied under the lock and told to callbacks later on a
// platform thread.
template <>
const IID& IidOf<IAudioEndpointVolume>()
{
    return IID_IAudioEndpointVolume;
}
// The specializations stand ahead of the classes because C++ requires an explicit specialization
// to be declared before any use that would instantiate it.
template <>
const IID& IidOf<IAudioMeterInformation>()
{
    return IID_IAudioMeterInformation;
}
template <>
const IID& IidOf<IAudioSessionManager2>()
{
    return IID_IAudioSessionManager2;
}
template <>
const IID& IidOf<IAudioSessionEnumerator>()
{
    return IID_IAudioSessionEnumerator;
}
template <>
const IID& IidOf<IAudioSessionControl2>()
{
    return IID_IAudioSessionControl2;
}
template <>
const IID& IidOf<ISimpleAudioVolume>()
{
    return IID_ISimpleAudioVolume;
}

namespace {

// The bottom of the range doubles as silence: the conversions below map scalar 0 to this value and
// back.
constexpr float kMinDb = -96.0f;
constexpr float kMaxDb = 0.0f;
// Counts positions, not intervals: steps run from 0 to 50, so one step is 1 / 50 = 0.02 of the
// scalar range.
constexpr UINT kSteps = 51;

float ToDb(float scalar) { return scalar <= 0.0f ? kMinDb : std::max(kMinDb, 20.0f * std::log10(scalar)); }
// The floor becomes exactly 0, not the tiny 10^(-96/20), so a level set to the minimum reads back
// as scalar 0. For example, -20 dB gives 0.1.
float FromDb(float db) { return db <= kMinDb ? 0.0f : std::pow(10.0f, db / 20.0f); }
// The context pointer is optional for callers; null becomes a value-initialized GUID, so the
// stored context is replaced on each change and no earlier caller's context lingers.
GUID ContextOf(LPCGUID context) { return context != nullptr ? *context : GUID{}; }
bool InRange(float v) { return v >= 0.0f && v <= 1.0f; } // false for NaN

// Something every object of an endpoint checks first.
class EndpointBound {
protected:
    // The generation is read through m_e, since e has been moved from by then. This relies on m_e
    // being declared before m_generation, as members are initialized in declaration order. The
    // endpoint must not be null.
    explicit EndpointBound(EndpointPtr e) : m_e(std::move(e)), m_generation(m_e->generation) {}
    // Compares nothing itself: Usable gets the record as it is now and the generation as it was
    // when this object was made.
    bool Valid() const { return Usable(*m_e, m_generation); }
    EndpointPtr m_e;
    std::uint64_t m_generation;
};

// The peak of what the endpoint carries now.
float EndpointPeak(const Endpoint& e)
{
    // Only render endpoints depend on playing; a capture endpoint goes on to its signal whatever
    // that flag says.
    if (e.flow == eRender && !e.playing) {
        return 0.0f;
    }
    // The window ends at the moment of the call, so two reads in a row may differ. Endpoint volume
    // and mute are not passed in and do not scale the result.
    return SignalPeak(e.signal, e.deviceFormat.rate, e.deviceFormat.channels, QpcNow());
}

// Chooses between a stored peak, silence and the live signal, according to who owns the session
// and which way the endpoint flows. MachineMutex is held by the callers, as session state and
// signal can change.
float SessionPeak(const Endpoint& e, const Session& s)
{
    if (!s.own) {
        // A session that is not our own has no stream here to measure, so its peak is the value
        // kept in the record, shown only while it is active.
        return s.state == AudioSessionStateActive ? s.peak : 0.0f;
    }
    // Our own render streams play silence; our capture streams meter what they hear.
    if (e.flow == eRender || s.state != AudioSessionStateActive) {
        return 0.0f;
    }
    // Reached only by our own active capture session, which therefore meters the same signal as
    // its endpoint.
    return SignalPeak(e.signal, e.deviceFormat.rate, e.deviceFormat.channels, QpcNow());
}

// Volume, mute, channel levels and callbacks live in the endpoint record, not here. A callback
// registered through one object thus hears changes made through another, and stays registered
// after this object is released.
class EndpointVolume final : public ComObject<IAudioEndpointVolume>, EndpointBound {
public:
    explicit EndpointVolume(EndpointPtr e) : EndpointBound(std::move(e)) {}

    HRESULT STDMETHODCALLTYPE RegisterControlChangeNotify(IAudioEndpointVolumeCallback* pNotify) override
    {
        if (pNotify == nullptr) {
            return E_POINTER;
        }
        WINSIM_FAULT("IAudioEndpointVolume::RegisterControlChangeNotify", m_e->idUtf8);
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        // The list owns this reference until UnregisterControlChangeNotify removes the entry.
        // Registering the same pointer twice adds two entries, giving two calls per change and
        // needing two removals.
        pNotify->AddRef();
        m_e->volumeCallbacks.push_back(pNotify);
        return S_OK;
    }
    // Does not check Valid, so a client can still take back its callback after the endpoint was
    // invalidated. Removes one entry per call; a pointer not in the list gives E_INVALIDARG.
    HRESULT STDMETHODCALLTYPE UnregisterControlChangeNotify(IAudioEndpointVolumeCallback* pNotify) override
    {
        if (pNotify == nullptr) {
            return E_POINTER;
        }
        WINSIM_FAULT("IAudioEndpointVolume::UnregisterControlChangeNotify", m_e->idUtf8);
        IAudioEndpointVolumeCallback* found = nullptr;
        {
            Lock lock(MachineMutex());
            auto& list = m_e->volumeCallbacks;
            auto it = std::find(list.begin(), list.end(), pNotify);
            if (it != list.end()) {
                found = *it;
                list.erase(it);
            }
        }
        if (found == nullptr) {
            return E_INVALIDARG;
        }
        // Released after the lock's scope has ended, because this may be the last reference and
        // would then run the client's own destructor.
        found->Release();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetChannelCount(UINT* pnChannelCount) override
    {
        if (pnChannelCount == nullptr) {
            return E_POINTER;
        }
        WINSIM_FAULT("IAudioEndpointVolume::GetChannelCount", m_e->idUtf8);
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        *pnChannelCount = m_e->deviceFormat.channels;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetMasterVolumeLevel(float fLevelDB, LPCGUID ctx) override
    {
        WINSIM_FAULT("IAudioEndpointVolume::SetMasterVolumeLevel", m_e->idUtf8);
        // Written as a negated range test so that NaN, for which both comparisons are false, is
        // refused as well.
        if (!(fLevelDB >= kMinDb && fLevelDB <= kMaxDb)) {
            return E_INVALIDARG;
        }
        return SetMaster(FromDb(fLevelDB), ctx);
    }
    HRESULT STDMETHODCALLTYPE SetMasterVolumeLevelScalar(float fLevel, LPCGUID ctx) override
    {
        WINSIM_FAULT("IAudioEndpointVolume::SetMasterVolumeLevelScalar", m_e->idUtf8);
        if (!InRange(fLevel)) {
            return E_INVALIDARG;
        }
        return SetMaster(fLevel, ctx);
    }
    HRESULT STDMETHODCALLTYPE GetMasterVolumeLevel(float* pfLevelDB) override
    {
        WINSIM_FAULT("IAudioEndpointVolume::GetMasterVolumeLevel", m_e->idUtf8);
        float v = 0.0f;
        // The caller's pointer is passed only for the null check; the scalar arrives in v. On
        // failure the caller's value is left untouched.
        HRESULT hr = GetMaster(&v, pfLevelDB);
        if (hr == S_OK) {
            *pfLevelDB = ToDb(v);
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetMasterVolumeLevelScalar(float* pfLevel) override
    {
        WINSIM_FAULT("IAudioEndpointVolume::GetMasterVolumeLevelScalar", m_e->idUtf8);
        float v = 0.0f;
        HRESULT hr = GetMaster(&v, pfLevel);
        if (hr == S_OK) {
            *pfLevel = v;
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE SetChannelVolumeLevel(UINT nChannel, float fLevelDB, LPCGUID ctx) override
    {
        WINSIM_FAULT("IAudioEndpointVolume::SetChannelVolumeLevel", m_e->idUtf8);
        if (!(fLevelDB >= kMinDb && fLevelDB <= kMaxDb)) {
            return E_INVALIDARG;
        }
        return SetChannel(nChannel, FromDb(fLevelDB), ctx);
    }
    HRESULT STDMETHODCALLTYPE SetChannelVolumeLevelScalar(UINT nChannel, float fLevel, LPCGUID ctx) override
    {
        WINSIM_FAULT("IAudioEndpointVolume::SetChannelVolumeLevelScalar", m_e->idUtf8);
        if (!InRange(fLevel)) {
            return E_INVALIDARG;
        }
        return SetChannel(nChannel, fLevel, ctx);
    }
    HRESULT STDMETHODCALLTYPE GetChannelVolumeLevel(UINT nChannel, float* pfLevelDB) override
    {
        WINSIM_FAULT("IAudioEndpointVolume::GetChannelVolumeLevel", m_e->idUtf8);
        // The scalar is written straight into the caller's variable and converted to decibels in
        // place below, only after success.
        HRESULT hr = GetChannel(nChannel, pfLevelDB);
        if (hr == S_OK) {
            *pfLevelDB = ToDb(*pfLevelDB);
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetChannelVolumeLevelScalar(UINT nChannel, float* pfLevel) override
    {
        WINSIM_FAULT("IAudioEndpointVolume::GetChannelVolumeLevelScalar", m_e->idUtf8);
        return GetChannel(nChannel, pfLevel);
    }
    HRESULT STDMETHODCALLTYPE SetMute(BOOL bMute, LPCGUID ctx) override
    {
        WINSIM_FAULT("IAudioEndpointVolume::SetMute", m_e->idUtf8);
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        bool mute = bMute != FALSE;
        // Setting the state it already has is a success with S_FALSE: the stored context stays and
        // no callback is told. The volume setters differ, as they notify even when the value is
        // the same.
        if (mute == m_e->mute) {
            return S_FALSE;
        }
        m_e->mute = mute;
        m_e->volumeContext = ContextOf(ctx);
        // Comes after the new state and context are stored, since Changed copies both from the
        // endpoint.
        Changed();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMute(BOOL* pbMute) override
    {
        if (pbMute == nullptr) {
            return E_POINTER;
        }
        WINSIM_FAULT("IAudioEndpointVolume::GetMute", m_e->idUtf8);
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        *pbMute = m_e->mute ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetVolumeStepInfo(UINT* pnStep, UINT* pnStepCount) override
    {
        if (pnStep == nullptr || pnStepCount == nullptr) {
            return E_POINTER;
        }
        WINSIM_FAULT("IAudioEndpointVolume::GetVolumeStepInfo", m_e->idUtf8);
        // The step is the nearest of 0 to 50: a volume of 0.333 gives 16.65, reported as step 17
        // of 51.
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        *pnStep = static_cast<UINT>(std::lround(m_e->volume * (kSteps - 1)));
        *pnStepCount = kSteps;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE VolumeStepUp(LPCGUID ctx) override
    {
        WINSIM_FAULT("IAudioEndpointVolume::VolumeStepUp", m_e->idUtf8);
        return Step(+1, ctx);
    }
    HRESULT STDMETHODCALLTYPE VolumeStepDown(LPCGUID ctx) override
    {
        WINSIM_FAULT("IAudioEndpointVolume::VolumeStepDown", m_e->idUtf8);
        return Step(-1, ctx);
    }
    HRESULT STDMETHODCALLTYPE QueryHardwareSupport(DWORD* pdwHardwareSupportMask) override
    {
        if (pdwHardwareSupportMask == nullptr) {
            return E_POINTER;
        }
        WINSIM_FAULT("IAudioEndpointVolume::QueryHardwareSupport", m_e->idUtf8);
        *pdwHardwareSupportMask = 0; // all in software
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetVolumeRange(float* pflVolumeMindB, float* pflVolumeMaxdB,
                                             float* pflVolumeIncrementdB) override
    {
        if (pflVolumeMindB == nullptr || pflVolumeMaxdB == nullptr || pflVolumeIncrementdB == nullptr) {
            return E_POINTER;
        }
        // The increment spreads the range evenly over the intervals: 96 dB / 50 = 1.92 dB.
        WINSIM_FAULT("IAudioEndpointVolume::GetVolumeRange", m_e->idUtf8);
        *pflVolumeMindB = kMinDb;
        *pflVolumeMaxdB = kMaxDb;
        *pflVolumeIncrementdB = (kMaxDb - kMinDb) / (kSteps - 1);
        return S_OK;
    }

private:
    // Shared end of both master setters. Expects a scalar already checked to be within 0 to 1;
    // channel levels are left as they are.
    HRESULT SetMaster(float v, LPCGUID ctx)
    {
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        m_e->volume = v;
        m_e->volumeContext = ContextOf(ctx);
        Changed();
        return S_OK;
    }
    // Reads the scalar into v for both master getters. The parameter out is never written here; it
    // is the public caller's pointer, tested so that null gives E_POINTER before the lock is
    // taken.
    HRESULT GetMaster(float* v, const float* out)
    {
        if (out == nullptr) {
            return E_POINTER;
        }
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        *v = m_e->volume;
        return S_OK;
    }
    // Fits the list to the device format's current channel count: missing channels start at full
    // level, surplus ones are dropped, the others keep their values. It may change the endpoint,
    // so even the getter needs MachineMutex held.
    std::vector<float>& Channels()
    {
        m_e->channelVolumes.resize(m_e->deviceFormat.channels, 1.0f);
        return m_e->channelVolumes;
    }
    HRESULT SetChannel(UINT channel, float v, LPCGUID ctx)
    {
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        // Channels are numbered from 0, so a stereo endpoint accepts 0 and 1. The call also
        // resizes the list, which keeps the indexing that follows in bounds.
        if (channel >= Channels().size()) {
            return E_INVALIDARG;
        }
        Channels()[channel] = v;
        m_e->volumeContext = ContextOf(ctx);
        // The message built by Changed carries the master volume and mute, not this channel's
        // level; a client that wants it has to ask with GetChannelVolumeLevel or its scalar form.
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
    // Snaps to the nearest step before moving, so a volume between steps lands on the grid: 0.333
    // is step 17, one up is 18, stored as 0.36.
    HRESULT Step(int direction, LPCGUID ctx)
    {
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        long step = std::lround(m_e->volume * (kSteps - 1)) + direction;
        // At either end the step stays put: from 1.0 up, 51 becomes 50. The call still succeeds
        // and still notifies. Both bounds are long because std::clamp needs one type for its
        // arguments.
        step = std::clamp(step, 0L, static_cast<long>(kSteps - 1));
        m_e->volume = static_cast<float>(step) / (kSteps - 1);
        m_e->volumeContext = ContextOf(ctx);
        Changed();
        return S_OK;
    }
    // Tells the registered callbacks, on a platform thread. MachineMutex held.
    void Changed()
    {
        // A copy, because clients may register or unregister before the platform thread gets to
        // the delivery.
        auto callbacks = m_e->volumeCallbacks;
        if (callbacks.empty()) {
            return;
        }
        // One extra reference per entry keeps each callback alive until the delivery, even if its
        // client unregisters in between. The lambda below gives each one back after its call, so
        // every path that queues it must also let it run.
        for (auto* cb : callbacks) {
            cb->AddRef();
        }
        // The values are taken now, under the lock, so two quick changes are reported with their
        // own values instead of both with the latest.
        GUID context = m_e->volumeContext;
        BOOL muted = m_e->mute ? TRUE : FALSE;
        float volume = m_e->volume;
        // Captures neither this nor the endpoint, so the volume object may be gone by then. The
        // list is not looked at again: a callback unregistered after the change still gets this
        // one call.
        RunOnPlatformThread([callbacks, context, muted, volume] {
            AUDIO_VOLUME_NOTIFICATION_DATA data{};
            data.guidEventContext = context;
            data.bMuted = muted;
            data.fMasterVolume = volume;
            // The structure has room for one entry in afChannelVolumes, so the count is 1 and the
            // entry repeats the master volume.
            data.nChannels = 1;
            data.afChannelVolumes[0] = volume;
            for (auto* cb : callbacks) {
                // The data lives on this thread's stack for the length of the delivery; a client
                // that needs it later must copy it.
                cb->OnNotify(&data);
                cb->Release();
            }
        });
    }
};

// Serves as the endpoint's meter or as one session's, depending on whether a session was given at
// construction.
class EndpointMeter final : public ComObject<IAudioMeterInformation>, EndpointBound {
public:
    explicit EndpointMeter(EndpointPtr e, SessionPtr s = nullptr) : EndpointBound(std::move(e)), m_s(std::move(s)) {}

    HRESULT STDMETHODCALLTYPE GetPeakValue(float* pfPeak) override
    {
        if (pfPeak == nullptr) {
            return E_POINTER;
        }
        WINSIM_FAULT("IAudioMeterInformation::GetPeakValue", m_e->idUtf8);
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        *pfPeak = m_s ? SessionPeak(*m_e, *m_s) : EndpointPeak(*m_e);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMeteringChannelCount(UINT* pnChannelCount) override
    {
        if (pnChannelCount == nullptr) {
            return E_POINTER;
        }
        WINSIM_FAULT("IAudioMeterInformation::GetMeteringChannelCount", m_e->idUtf8);
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        *pnChannelCount = m_e->deviceFormat.channels;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetChannelsPeakValues(UINT32 u32ChannelCount, float* afPeakValues) override
    {
        if (afPeakValues == nullptr) {
            return E_POINTER;
        }
        WINSIM_FAULT("IAudioMeterInformation::GetChannelsPeakValues", m_e->idUtf8);
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        // The count must match the device format exactly, since that many floats are written to
        // the caller's array.
        if (u32ChannelCount != m_e->deviceFormat.channels) {
            return E_INVALIDARG;
        }
        float peak = m_s ? SessionPeak(*m_e, *m_s) : EndpointPeak(*m_e);
        // One peak is measured for all channels, so a stereo endpoint at 0.5 reports 0.5 and 0.5.
        std::fill(afPeakValues, afPeakValues + u32ChannelCount, peak);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryHardwareSupport(DWORD* pdwHardwareSupportMask) override
    {
        if (pdwHardwareSupportMask == nullptr) {
            return E_POINTER;
        }
        WINSIM_FAULT("IAudioMeterInformation::QueryHardwareSupport", m_e->idUtf8);
        *pdwHardwareSupportMask = 0;
        return S_OK;
    }

private:
    // Null for an endpoint's meter; this is what the peak methods branch on.
    SessionPtr m_s;
};

// The session record points back to its volume object without owning it, so that
// CreateSessionVolume can hand the same object to several holders.
class SessionVolume final : public ComObject<ISimpleAudioVolume>, EndpointBound {
public:
    SessionVolume(EndpointPtr e, SessionPtr s) : EndpointBound(std::move(e)), m_s(std::move(s)) {}
    ~SessionVolume() override
    {
        Lock lock(MachineMutex());
        // The slot may already hold a newer object, made after the endpoint's generation changed.
        // Clearing it without this test would make the session forget that live object.
        if (m_s->volumeObject == this) {
            m_s->volumeObject = nullptr;
        }
    }
    // A reference for a new holder, while the endpoint has not changed since.
    bool TryShare() { return Valid() && TryAddRefImpl(); }

    HRESULT STDMETHODCALLTYPE SetMasterVolume(float fLevel, LPCGUID EventContext) override
    {
        WINSIM_FAULT("ISimpleAudioVolume::SetMasterVolume", m_e->idUtf8);
        if (!InRange(fLevel)) {
            return E_INVALIDARG;
        }
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        // Only the record changes, volume and context together under the lock; unlike the
        // endpoint's volume, no callback is told.
        m_s->volume = fLevel;
        m_s->lastContext = ContextOf(EventContext);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMasterVolume(float* pfLevel) override
    {
        if (pfLevel == nullptr) {
            return E_POINTER;
        }
        WINSIM_FAULT("ISimpleAudioVolume::GetMasterVolume", m_e->idUtf8);
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        *pfLevel = m_s->volume;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetMute(const BOOL bMute, LPCGUID EventContext) override
    {
        WINSIM_FAULT("ISimpleAudioVolume::SetMute", m_e->idUtf8);
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        // Stored without comparing with the old value, so setting the same state again gives S_OK,
        // not S_FALSE.
        m_s->mute = bMute != FALSE;
        m_s->lastContext = ContextOf(EventContext);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMute(BOOL* pbMute) override
    {
        if (pbMute == nullptr) {
            return E_POINTER;
        }
        WINSIM_FAULT("ISimpleAudioVolume::GetMute", m_e->idUtf8);
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        *pbMute = m_s->mute ? TRUE : FALSE;
        return S_OK;
    }

private:
    SessionPtr m_s;
};

// A view of one session on one endpoint. State and identity come from the session record; several
// setters accept their input without keeping it.
class SessionControl final : public ComObject<IAudioSessionControl2>, EndpointBound {
public:
    SessionControl(EndpointPtr e, SessionPtr s) : EndpointBound(std::move(e)), m_s(std::move(s)) {}

    HRESULT STDMETHODCALLTYPE GetState(AudioSessionState* pRetVal) override
    {
        if (pRetVal == nullptr) {
            return E_POINTER;
        }
        WINSIM_FAULT("IAudioSessionControl::GetState", m_e->idUtf8);
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        *pRetVal = m_s->state;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDisplayName(LPWSTR* pRetVal) override
    {
        return Text(pRetVal, L"", "IAudioSessionControl::GetDisplayName");
    }
    // The name is accepted and dropped; the result depends only on whether the endpoint is still
    // usable.
    HRESULT STDMETHODCALLTYPE SetDisplayName(LPCWSTR, LPCGUID) override
    {
        return Valid() ? S_OK : AUDCLNT_E_DEVICE_INVALIDATED;
    }
    HRESULT STDMETHODCALLTYPE GetIconPath(LPWSTR* pRetVal) override
    {
        return Text(pRetVal, L"", "IAudioSessionControl::GetIconPath");
    }
    HRESULT STDMETHODCALLTYPE SetIconPath(LPCWSTR, LPCGUID) override
    {
        return Valid() ? S_OK : AUDCLNT_E_DEVICE_INVALIDATED;
    }
    HRESULT STDMETHODCALLTYPE GetGroupingParam(GUID* pRetVal) override
    {
        if (pRetVal == nullptr) {
            return E_POINTER;
        }
        *pRetVal = GUID{};
        return S_OK;
    }
    // Succeeds without storing anything, and without looking at the endpoint.
    HRESULT STDMETHODCALLTYPE SetGroupingParam(LPCGUID, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RegisterAudioSessionNotification(IAudioSessionEvents* n) override
    {
        return n == nullptr ? E_POINTER : S_OK; // the simulated sessions raise no session events
    }
    // Registration kept no pointer and took no reference, so there is nothing to find or release;
    // only null is refused.
    HRESULT STDMETHODCALLTYPE UnregisterAudioSessionNotification(IAudioSessionEvents* n) override
    {
        return n == nullptr ? E_POINTER : S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSessionIdentifier(LPWSTR* pRetVal) override
    {
        std::wstring id;
        {
            Lock lock(MachineMutex());
            // The identifier is the instance identifier up to the first "%b": "abc%b12" gives
            // "abc". Without that mark find returns npos and substr keeps the whole string.
            id = m_s->instanceId.substr(0, m_s->instanceId.find(L"%b"));
        }
        return Text(pRetVal, id, "IAudioSessionControl2::GetSessionIdentifier");
    }
    HRESULT STDMETHODCALLTYPE GetSessionInstanceIdentifier(LPWSTR* pRetVal) override
    {
        std::wstring id;
        {
            Lock lock(MachineMutex());
            // Copied under the lock so that the string handed to Text cannot change while it is
            // being allocated for the caller.
            id = m_s->instanceId;
        }
        return Text(pRetVal, id, "IAudioSessionControl2::GetSessionInstanceIdentifier");
    }
    HRESULT STDMETHODCALLTYPE GetProcessId(DWORD* pRetVal) override
    {
        if (pRetVal == nullptr) {
            return E_POINTER;
        }
        WINSIM_FAULT("IAudioSessionControl2::GetProcessId", m_e->idUtf8);
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        *pRetVal = m_s->pid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsSystemSoundsSession() override
    {
        WINSIM_FAULT("IAudioSessionControl2::IsSystemSoundsSession", m_e->idUtf8);
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        // Both answers are success codes, so a caller has to compare with S_OK; SUCCEEDED would be
        // true for either.
        return m_s->systemSounds ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE SetDuckingPreference(BOOL) override { return S_OK; }

protected:
    std::string FaultDevice() const override { return m_e->idUtf8; }
    HRESULT QueryMore(REFIID riid, void** ppv) override
    {
        if (riid == IID_IAudioSessionControl) {
            // This branch returns the object itself, so the new holder's reference is added by
            // hand. The branches below pass on a reference that comes with the object they return.
            AddRefImpl();
            *ppv = static_cast<IAudioSessionControl*>(this);
            return S_OK;
        }
        // The session's volume and meter are reached from its control.
        if (riid == IID_ISimpleAudioVolume) {
            // May return a volume object that others already hold, whereas the meter below is a
            // new object for each query.
            return CreateSessionVolume(m_e, m_s, reinterpret_cast<ISimpleAudioVolume**>(ppv));
        }
        if (riid == IID_IAudioMeterInformation) {
            *ppv = static_cast<IAudioMeterInformation*>(new EndpointMeter(m_e, m_s));
            return S_OK;
        }
        return E_NOINTERFACE;
    }

private:
    // Common path of the string getters; method is the public name given to WINSIM_FAULT. The
    // result is cleared first, so an invalidated endpoint or a failed allocation leaves null. On
    // success the caller owns the string.
    HRESULT Text(LPWSTR* out, const std::wstring& text, const char* method)
    {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        WINSIM_FAULT(method, m_e->idUtf8);
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        *out = base::AllocString(text);
        return *out != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    SessionPtr m_s;
};

// Lists the sessions as they were when the enumerator was made. Later ones do not appear until a
// new enumerator is asked for, and count and indexes stay consistent with each other.
class SessionEnumerator final : public ComObject<IAudioSessionEnumerator>, EndpointBound {
public:
    SessionEnumerator(EndpointPtr e, std::vector<SessionPtr> sessions)
        : EndpointBound(std::move(e)), m_sessions(std::move(sessions))
    {}

    HRESULT STDMETHODCALLTYPE GetCount(int* SessionCount) override
    {
        if (SessionCount == nullptr) {
            return E_POINTER;
        }
        WINSIM_FAULT("IAudioSessionEnumerator::GetCount", m_e->idUtf8);
        *SessionCount = static_cast<int>(m_sessions.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSession(int index, IAudioSessionControl** Session) override
    {
        if (Session == nullptr) {
            return E_POINTER;
        }
        *Session = nullptr;
        WINSIM_FAULT("IAudioSessionEnumerator::GetSession", m_e->idUtf8);
        // Needs no lock, as the list does not change after construction. The sign is tested first
        // because a negative index cast to size_t would become a huge number.
        if (index < 0 || static_cast<std::size_t>(index) >= m_sessions.size()) {
            return E_INVALIDARG;
        }
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        // Makes a new control on each call, even for the same index; the controls share the
        // session's record.
        return CreateSessionControl(m_e, m_sessions[static_cast<std::size_t>(index)], Session);
    }

private:
    std::vector<SessionPtr> m_sessions; // a snapshot
};

// Entry point to an endpoint's sessions, holding nothing beyond the endpoint itself.
class SessionManager final : public ComObject<IAudioSessionManager2>, EndpointBound {
public:
    explicit SessionManager(EndpointPtr e) : EndpointBound(std::move(e)) {}

    HRESULT STDMETHODCALLTYPE GetAudioSessionControl(LPCGUID, DWORD, IAudioSessionControl** SessionControl) override
    {
        if (SessionControl == nullptr) {
            return E_POINTER;
        }
        *SessionControl = nullptr;
        WINSIM_FAULT("IAudioSessionManager::GetAudioSessionControl", m_e->idUtf8);
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        // The session GUID and flags are unnamed and unused: whatever the caller passes, the
        // control is for the session that OwnSession gives for this endpoint.
        return CreateSessionControl(m_e, OwnSession(m_e), SessionControl);
    }
    HRESULT STDMETHODCALLTYPE GetSimpleAudioVolume(LPCGUID, DWORD, ISimpleAudioVolume** AudioVolume) override
    {
        if (AudioVolume == nullptr) {
            return E_POINTER;
        }
        *AudioVolume = nullptr;
        WINSIM_FAULT("IAudioSessionManager::GetSimpleAudioVolume", m_e->idUtf8);
        // CreateSessionVolume takes the same mutex again further down; that works because
        // MachineMutex is recursive.
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        return CreateSessionVolume(m_e, OwnSession(m_e), AudioVolume);
    }
    HRESULT STDMETHODCALLTYPE GetSessionEnumerator(IAudioSessionEnumerator** SessionEnum) override
    {
        if (SessionEnum == nullptr) {
            return E_POINTER;
        }
        *SessionEnum = nullptr;
        WINSIM_FAULT("IAudioSessionManager2::GetSessionEnumerator", m_e->idUtf8);
        // Held while the endpoint's session list is copied into the enumerator, so the copy is not
        // taken halfway through a change.
        Lock lock(MachineMutex());
        if (!Valid()) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        *SessionEnum = new SessionEnumerator(m_e, m_e->sessions);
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
    // Keeps no pointer and takes no reference, so the matching unregister call has nothing to
    // undo.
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
        // IAudioSessionManager is the base interface of IAudioSessionManager2, so the same object
        // answers for it, with one more reference.
        if (riid != IID_IAudioSessionManager) {
            return E_NOINTERFACE;
        }
        AddRefImpl();
        *ppv = static_cast<IAudioSessionManager*>(this);
        return S_OK;
    }
};

// Turns a new object into the interface asked for. The object starts with one reference; a
// successful query makes it two and the Release leaves the caller's one. If the query fails, the
// Release drops the last reference and destroys the object, so nothing leaks.
template <class T>
HRESULT Hand(T* object, REFIID riid, void** ppv)
{
    InnerQuery inner;
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

} // namespace

HRESULT CreateEndpointVolume(const EndpointPtr& e, REFIID riid, void** ppv)
{
    return Hand(new EndpointVolume(e), riid, ppv);
}
HRESULT CreateEndpointMeter(const EndpointPtr& e, REFIID riid, void** ppv)
{
    return Hand(new EndpointMeter(e), riid, ppv);
}
HRESULT CreateSessionManager(const EndpointPtr& e, REFIID riid, void** ppv)
{
    return Hand(new SessionManager(e), riid, ppv);
}

// The out pointer is written unchecked, so callers must have ruled out null. The new object's
// first reference goes to the caller.
HRESULT CreateSessionControl(const EndpointPtr& e, const SessionPtr& s, IAudioSessionControl** out)
{
    *out = new SessionControl(e, s);
    return S_OK;
}

HRESULT CreateSessionVolume(const EndpointPtr& e, const SessionPtr& s, ISimpleAudioVolume** out)
{
    // Covers both the look at the slot and the filling of it; otherwise two callers could each
    // find it empty and make separate objects.
    Lock lock(MachineMutex());
    auto* alive = static_cast<SessionVolume*>(s->volumeObject);
    // Reuse is refused when the endpoint's generation has moved on, or when no reference can be
    // taken because the object is already on its way out, its destructor waiting for this lock. A
    // replacement is then made.
    if (alive != nullptr && alive->TryShare()) {
        *out = alive;
        return S_OK;
    }
    auto* made = new SessionVolume(e, s);
    // A plain pointer without a reference, so the slot does not keep the object alive; the
    // destructor clears it when the last holder lets go.
    s->volumeObject = made;
    *out = made;
    return S_OK;
}

} // namespace coreaudio
} // namespace winsim
