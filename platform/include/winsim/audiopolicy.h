// Audio sessions: the streams of one process (or the system sounds) on an
// endpoint, their state, identity and volume.
#pragma once

#include "wintypes.h"
#include "unknwn.h"
#include "audioclient.h"

// Declares the COM interfaces through which a program finds, inspects and watches the audio
// sessions of an endpoint. A caller starts from a session manager, takes a session's control or
// volume from it, or has the second manager version list the sessions through an enumerator.
// Notifications run the other way: the client implements an events or notification interface,
// registers the object with a control or manager, and unregisters that same pointer when done. The
// enumerator hands out the base control interface, so process and identity details need a
// QueryInterface for the extended one.
typedef enum _AudioSessionState {
    AudioSessionStateInactive = 0,
    AudioSessionStateActive = 1,
    AudioSessionStateExpired = 2
} AudioSessionState;

// Travels as the argument of OnSessionDisconnected. The numbers are part of the binary interface,
// so existing values must keep theirs.
typedef enum _AudioSessionDisconnectReason {
    DisconnectReasonDeviceRemoval = 0,
    DisconnectReasonServerShutdown = 1,
    DisconnectReasonFormatChanged = 2,
    DisconnectReasonSessionLogoff = 3,
    DisconnectReasonSessionDisconnected = 4,
    DisconnectReasonExclusiveModeOverride = 5
} AudioSessionDisconnectReason;

// Nothing in the compiler ties an interface ID to the struct of the same name. A wrong digit here
// still builds, but a QueryInterface with it then fails or matches a different interface.
WINSIM_DEFINE_GUID(IID_IAudioSessionEvents, 0x24918ACC, 0x64B3, 0x37C1, 0x8C, 0xA9, 0x74, 0xA6, 0x6E, 0x99, 0x57, 0xA8);
WINSIM_DEFINE_GUID(IID_IAudioSessionControl, 0xF4B1A599, 0x7266, 0x4319, 0xA8, 0xCA, 0xE7, 0x0A, 0xCB, 0x11, 0xE8,
                   0xCD);
WINSIM_DEFINE_GUID(IID_IAudioSessionControl2, 0xBFB7FF88, 0x7239, 0x4FC9, 0x8F, 0xA2, 0x07, 0xC9, 0x50, 0xBE, 0x9C,
                   0x6D);
WINSIM_DEFINE_GUID(IID_IAudioSessionManager, 0xBFA971F1, 0x4D5E, 0x40BB, 0x93, 0x5E, 0x96, 0x70, 0x39, 0xBF, 0xBE,
                   0xE4);
WINSIM_DEFINE_GUID(IID_IAudioSessionManager2, 0x77AA99A0, 0x1BD6, 0x484F, 0x8B, 0xC7, 0x2C, 0x65, 0x4C, 0x9A, 0x9B,
                   0x6F);
WINSIM_DEFINE_GUID(IID_IAudioSessionEnumerator, 0xE2F5BB11, 0x0570, 0x40CA, 0xAC, 0xDD, 0x3A, 0xA0, 0x12, 0x77, 0xDE,
                   0xE8);
WINSIM_DEFINE_GUID(IID_IAudioSessionNotification, 0x641DD20B, 0x4D41, 0x49CC, 0xAB, 0xA3, 0x17, 0x4B, 0x94, 0x07, 0xBB,
                   0x08);
WINSIM_DEFINE_GUID(IID_IAudioVolumeDuckNotification, 0xC3B284D4, 0x6D39, 0x4359, 0xB3, 0xCF, 0xB5, 0x6D, 0xDB, 0x3B,
                   0xB3, 0x9C);

// Implemented by the client and called by the platform. The order of the methods fixes their
// vtable slots, so reordering or inserting one breaks every caller built against the old layout.
// EventContext carries the GUID given to the call that made the change, which lets a listener
// recognise and ignore its own changes.
struct IAudioSessionEvents : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OnDisplayNameChanged(LPCWSTR NewDisplayName, LPCGUID EventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnIconPathChanged(LPCWSTR NewIconPath, LPCGUID EventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnSimpleVolumeChanged(float NewVolume, BOOL NewMute, LPCGUID EventContext) = 0;
    // The array parameter is really a pointer, so its length is known only from ChannelCount: with
    // 2, elements 0 and 1 may be read.
    virtual HRESULT STDMETHODCALLTYPE OnChannelVolumeChanged(DWORD ChannelCount, float NewChannelVolumeArray[],
                                                             DWORD ChangedChannel, LPCGUID EventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnGroupingParamChanged(LPCGUID NewGroupingParam, LPCGUID EventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnStateChanged(AudioSessionState NewState) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnSessionDisconnected(AudioSessionDisconnectReason DisconnectReason) = 0;
};

struct IAudioSessionControl : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetState(AudioSessionState* pRetVal) = 0;
    // The string comes back as task memory, which the caller releases with CoTaskMemFree; the same
    // holds for GetIconPath.
    virtual HRESULT STDMETHODCALLTYPE GetDisplayName(LPWSTR* pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDisplayName(LPCWSTR Value, LPCGUID EventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIconPath(LPWSTR* pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetIconPath(LPCWSTR Value, LPCGUID EventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetGroupingParam(GUID* pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetGroupingParam(LPCGUID Override, LPCGUID EventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE RegisterAudioSessionNotification(IAudioSessionEvents* NewNotifications) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnregisterAudioSessionNotification(IAudioSessionEvents* NewNotifications) = 0;
};

// Extends the base control, so its methods follow the nine inherited ones in the vtable and a
// pointer to it also serves as a base control pointer.
struct IAudioSessionControl2 : public IAudioSessionControl {
    virtual HRESULT STDMETHODCALLTYPE GetSessionIdentifier(LPWSTR* pRetVal) = 0;
    // Tells apart sessions that share one session identifier, so this is the text to use as a key
    // for a single session.
    virtual HRESULT STDMETHODCALLTYPE GetSessionInstanceIdentifier(LPWSTR* pRetVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProcessId(DWORD* pRetVal) = 0;
    // S_OK for the system-sounds session, S_FALSE for any other.
    virtual HRESULT STDMETHODCALLTYPE IsSystemSoundsSession() = 0;
    // The flag is inverted: TRUE turns ducking off for the session, FALSE leaves it on.
    virtual HRESULT STDMETHODCALLTYPE SetDuckingPreference(BOOL optOut) = 0;
};

struct IAudioSessionManager : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetAudioSessionControl(LPCGUID AudioSessionGuid, DWORD StreamFlags,
                                                             IAudioSessionControl** SessionControl) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSimpleAudioVolume(LPCGUID AudioSessionGuid, DWORD StreamFlags,
                                                           ISimpleAudioVolume** AudioVolume) = 0;
};

struct IAudioSessionEnumerator : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetCount(int* SessionCount) = 0;
    // Despite its name, SessionCount is a zero-based index here: when GetCount reports 3, the
    // valid arguments are 0, 1 and 2. The returned control carries a reference the caller must
    // Release.
    virtual HRESULT STDMETHODCALLTYPE GetSession(int SessionCount, IAudioSessionControl** Session) = 0;
};

struct IAudioSessionNotification : public IUnknown {
    // NewSession is lent for the duration of the call; a client that keeps the pointer needs its
    // own AddRef.
    virtual HRESULT STDMETHODCALLTYPE OnSessionCreated(IAudioSessionControl* NewSession) = 0;
};

struct IAudioVolumeDuckNotification : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OnVolumeDuckNotification(LPCWSTR sessionID,
                                                               UINT32 countCommunicationSessions) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnVolumeUnduckNotification(LPCWSTR sessionID) = 0;
};

struct IAudioSessionManager2 : public IAudioSessionManager {
    virtual HRESULT STDMETHODCALLTYPE GetSessionEnumerator(IAudioSessionEnumerator** SessionEnum) = 0;
    virtual HRESULT STDMETHODCALLTYPE RegisterSessionNotification(IAudioSessionNotification* SessionNotification) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnregisterSessionNotification(IAudioSessionNotification* SessionNotification) = 0;
    // The session ID is given only when registering. Unregistering identifies the registration by
    // the callback pointer alone, so the client must keep that pointer.
    virtual HRESULT STDMETHODCALLTYPE RegisterDuckNotification(LPCWSTR sessionID,
                                                               IAudioVolumeDuckNotification* duckNotification) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnregisterDuckNotification(IAudioVolumeDuckNotification* duckNotification) = 0;
};
