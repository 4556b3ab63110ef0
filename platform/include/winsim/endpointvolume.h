// The volume of an endpoint and its peak meter.
#pragma once

#include "wintypes.h"
#include "unknwn.h"

// Declares the COM interfaces that control an endpoint's volume and mute and read its peak levels.
// Volume can be set for the endpoint as a whole or per channel, in decibels or as a scalar. A
// client registers a callback to hear of changes, and each notification carries the resulting
// state together with the context GUID of the call that caused it. Metering is a separate
// interface that only reads.
typedef std::uint32_t UINT32;

// What a volume change notification reports.
typedef struct AUDIO_VOLUME_NOTIFICATION_DATA {
    // Compare this with the GUID passed to the setter to skip notifications of one's own changes,
    // which avoids feedback between a slider and the volume.
    GUID guidEventContext;
    BOOL bMuted;
    float fMasterVolume;
    UINT nChannels;
    // The first element of a trailing array of nChannels floats. With 8 channels, seven more
    // floats (28 bytes) lie past the declared struct, so sizeof or a plain struct copy covers only
    // the first channel.
    float afChannelVolumes[1];
} AUDIO_VOLUME_NOTIFICATION_DATA, *PAUDIO_VOLUME_NOTIFICATION_DATA;

// Bits of QueryHardwareSupport.
#define ENDPOINT_HARDWARE_SUPPORT_VOLUME 0x00000001
// The flags combine with OR: a mask of 0x3 means volume and mute are done in hardware but metering
// is not.
#define ENDPOINT_HARDWARE_SUPPORT_MUTE 0x00000002
#define ENDPOINT_HARDWARE_SUPPORT_METER 0x00000004

WINSIM_DEFINE_GUID(IID_IAudioEndpointVolumeCallback, 0x657804FA, 0xD6AD, 0x4496, 0x8A, 0x60, 0x35, 0x27, 0x52, 0xAF,
                   0x4F, 0x89);
WINSIM_DEFINE_GUID(IID_IAudioEndpointVolume, 0x5CDF2C82, 0x841E, 0x4546, 0x97, 0x22, 0x0C, 0xF0, 0x74, 0x07, 0x82,
                   0x29);
WINSIM_DEFINE_GUID(IID_IAudioMeterInformation, 0xC02216F6, 0x8C67, 0x4B5B, 0x9D, 0x00, 0xD0, 0x08, 0xE7, 0x3E, 0x00,
                   0x64);

struct IAudioEndpointVolumeCallback : public IUnknown {
    // The record is lent for the call, so copy what is needed, including the trailing channel
    // levels, before returning.
    virtual HRESULT STDMETHODCALLTYPE OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA pNotify) = 0;
};

struct IAudioEndpointVolume : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE RegisterControlChangeNotify(IAudioEndpointVolumeCallback* pNotify) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnregisterControlChangeNotify(IAudioEndpointVolumeCallback* pNotify) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetChannelCount(UINT* pnChannelCount) = 0;
    // Takes decibels, whose limits come from GetVolumeRange, not the 0.0 to 1.0 scale of the
    // scalar variant.
    virtual HRESULT STDMETHODCALLTYPE SetMasterVolumeLevel(float fLevelDB, LPCGUID pguidEventContext) = 0;
    // Scalar levels run from 0.0 to 1.0; others are refused with E_INVALIDARG.
    virtual HRESULT STDMETHODCALLTYPE SetMasterVolumeLevelScalar(float fLevel, LPCGUID pguidEventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMasterVolumeLevel(float* pfLevelDB) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMasterVolumeLevelScalar(float* pfLevel) = 0;
    // Channels count from zero, so a stereo endpoint accepts 0 and 1.
    virtual HRESULT STDMETHODCALLTYPE SetChannelVolumeLevel(UINT nChannel, float fLevelDB,
                                                            LPCGUID pguidEventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetChannelVolumeLevelScalar(UINT nChannel, float fLevel,
                                                                  LPCGUID pguidEventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetChannelVolumeLevel(UINT nChannel, float* pfLevelDB) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetChannelVolumeLevelScalar(UINT nChannel, float* pfLevel) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMute(BOOL bMute, LPCGUID pguidEventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMute(BOOL* pbMute) = 0;
    // The step is a zero-based position, so it runs from 0 to the step count minus one.
    virtual HRESULT STDMETHODCALLTYPE GetVolumeStepInfo(UINT* pnStep, UINT* pnStepCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE VolumeStepUp(LPCGUID pguidEventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE VolumeStepDown(LPCGUID pguidEventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryHardwareSupport(DWORD* pdwHardwareSupportMask) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVolumeRange(float* pflVolumeMindB, float* pflVolumeMaxdB,
                                                     float* pflVolumeIncrementdB) = 0;
};

struct IAudioMeterInformation : public IUnknown {
    // The peak sample value of the last period, 0.0 to 1.0.
    virtual HRESULT STDMETHODCALLTYPE GetPeakValue(float* pfPeak) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMeteringChannelCount(UINT* pnChannelCount) = 0;
    // The caller supplies the array, with room for u32ChannelCount floats; take that count from
    // GetMeteringChannelCount first.
    virtual HRESULT STDMETHODCALLTYPE GetChannelsPeakValues(UINT32 u32ChannelCount, float* afPeakValues) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryHardwareSupport(DWORD* pdwHardwareSupportMask) = 0;
};
