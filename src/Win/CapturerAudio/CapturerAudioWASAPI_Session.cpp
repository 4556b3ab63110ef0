// The sessions of the Core Audio back-end's volume side: a silent render
// stream that keeps a session of this process alive on a loopback endpoint,
// and the walk over the endpoint's sessions that finds this process's ones.
#include "Win/CapturerAudio/CapturerAudioWASAPI.h"
#include "Win/Platform/ScopedResources.h"
#include "Win/CapturerAudio/SessionMatch.h"

#include <Quorvex/Core/StringConversion.h>

#include <glog/logging.h>

#include <string>
#include <utility>

namespace Quorvex {
namespace Sonara {

namespace {

// Fills m_sessionVolumes and m_meter, the state the volume getters and setters work on.
// PrepareSessionControls has CreateObjectsOnce build the endpoint and client, starts the client if
// the endpoint is an input, then passes the enumerated sessions one by one to ExamineSession. That
// keeps the volume control of matching sessions and, for a session of this very process, the meter
// as well. Only such a session raises m_sessionControlsReady, so until one is found each call
// walks again. CreateSilentRenderStream stands apart and works only on its arguments.
constexpr DWORD kModuleNameChars = 260;

// The file name of this process's executable, UTF-8; empty when it cannot
// be read.
std::string ExecutableName()
{
    const ScopedHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, GetCurrentProcessId()));
    if (!process) {
        return {};
    }
    std::string name;
    HMODULE module = nullptr;
    DWORD needed = 0;
    // NOLINTNEXTLINE(bugprone-sizeof-expression): the bytes of an array of one module handle
    if (EnumProcessModules(process.Get(), &module, sizeof(module), &needed)) {
        WCHAR baseName[kModuleNameChars] = {};
        const DWORD length = GetModuleBaseNameW(process.Get(), module, baseName, kModuleNameChars);
        if (length != 0) {
            name = Core::Utf8FromWstring(std::wstring(baseName, length));
        }
    }
    return name;
}

} // namespace

// The caller owns the render client and must hold it for as long as the session is wanted, since
// the audio client is released on return. Failures are only logged. One before the Reset leaves
// the caller's old render client in place; one after GetService leaves the new one there, without
// its silence queued.
void CCapturerAudioWASAPI::CreateSilentRenderStream(IMMDevice* endpoint, ComPtr<IAudioRenderClient>* renderClient,
                                                    const WAVEFORMATEX* format)
{
    if (endpoint == nullptr || renderClient == nullptr || format == nullptr) {
        return;
    }
    ComPtr<IAudioClient> client;
    HRESULT hr = endpoint->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, client.PutVoid());
    if (FAILED(hr) || !client) {
        LOG(ERROR) << "Error execute m_pDevice->Activate: " << HResultToText(hr);
        return;
    }
    // Shared mode requires a periodicity of 0. The stream flags are 0 too: this is a plain render
    // stream, without loopback or event signalling.
    hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, kBufferDuration, 0, format, nullptr);
    if (FAILED(hr)) {
        LOG(ERROR) << "Error execute pAudioClient->Initialize: " << HResultToText(hr);
        return;
    }
    UINT32 bufferFrames = 0;
    hr = client->GetBufferSize(&bufferFrames);
    if (FAILED(hr)) {
        LOG(ERROR) << "Error execute m_pAudioClient->GetBufferSize: " << HResultToText(hr);
        return;
    }
    // The render service replaces whatever the caller held.
    renderClient->Reset();
    hr = client->GetService(IID_IAudioRenderClient, renderClient->PutVoid());
    if (FAILED(hr) || !*renderClient) {
        LOG(ERROR) << "Error execute m_pAudioClient get render client: " << HResultToText(hr);
        return;
    }
    BYTE* data = nullptr;
    // The whole buffer can be asked for because nothing has been queued on this new stream yet. A
    // successful GetBuffer must be paired with ReleaseBuffer for the same frames.
    hr = (*renderClient)->GetBuffer(bufferFrames, &data);
    if (FAILED(hr)) {
        LOG(ERROR) << "Error execute m_pRenderClient->GetBuffer: " << HResultToText(hr);
        return;
    }
    // Counted as silence without being written. The stream is never
    // started: the render service alone keeps it, and its session, alive.
    hr = (*renderClient)->ReleaseBuffer(bufferFrames, AUDCLNT_BUFFERFLAGS_SILENT);
    if (FAILED(hr)) {
        LOG(ERROR) << "Error execute m_pRenderClient->ReleaseBuffer: " << HResultToText(hr);
    }
}

bool CCapturerAudioWASAPI::IsWindows7OrLater()
{
    OSVERSIONINFOEXW wanted = {};
    wanted.dwOSVersionInfoSize = sizeof(wanted);
    wanted.dwMajorVersion = 6;
    wanted.dwMinorVersion = 1;
    wanted.wServicePackMajor = 0;
    DWORDLONG condition = 0;
    condition = VerSetConditionMask(condition, VER_MAJORVERSION, VER_GREATER_EQUAL);
    condition = VerSetConditionMask(condition, VER_MINORVERSION, VER_GREATER_EQUAL);
    condition = VerSetConditionMask(condition, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&wanted, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, condition) != FALSE;
}

bool CCapturerAudioWASAPI::CreateObjectsOnce()
{
    if (m_objectsReady) {
        return true;
    }
    // Raised before the attempt, so a failed creation is not repeated here: the first call returns
    // false and later ones true, with the pointers possibly empty. Callers must therefore test the
    // pointers as well.
    m_objectsReady = true;
    return CreateWasapiObjects(m_device, m_item, &m_endpoint, &m_audioClient, &m_renderClient);
}

bool CCapturerAudioWASAPI::EnsureObjects() { return CreateObjectsOnce() && m_endpoint && m_audioClient; }

void CCapturerAudioWASAPI::PrepareSessionControls()
{
    if (m_sessionControlsReady) {
        return;
    }
    if (!CreateObjectsOnce()) {
        VLOG(10) << "Error Init";
        return;
    }
    if (!m_endpoint || !m_audioClient) {
        return;
    }

    if (!IsLoopbackCapture(m_device, m_item)) {
        // An input has a session of this process only while its stream runs.
        HRESULT hr = m_audioClient->Reset();
        if (hr == AUDCLNT_E_NOT_STOPPED) {
            // Started by an earlier walk that did not find the session: it
            // runs already, and the walk is due again.
        } else if (FAILED(hr)) {
            VLOG(10) << "Error execute m_pAudioClient->Reset " << HResultToText(hr);
            return;
        } else {
            hr = m_audioClient->Start();
            if (FAILED(hr)) {
                VLOG(10) << "Error execute m_pAudioClient->Start " << HResultToText(hr);
                return;
            }
            VLOG(30) << "For get IAudioMeterInformation is started m_pAudioClient(IAudioClient)";
        }
    }

    ComPtr<IAudioSessionManager2> manager;
    HRESULT hr = m_endpoint->Activate(IID_IAudioSessionManager2, CLSCTX_ALL, nullptr, manager.PutVoid());
    if (FAILED(hr) || !manager) {
        VLOG(10) << "Error execute m_pDevice->Activate with IAudioSessionManager2 " << HResultToText(hr);
        return;
    }
    ComPtr<IAudioSessionEnumerator> sessions;
    hr = manager->GetSessionEnumerator(sessions.Put());
    if (FAILED(hr) || !sessions) {
        VLOG(10) << "Error execute pAudioSessionManager->GetSessionEnumerator " << HResultToText(hr);
        return;
    }
    int count = 0;
    hr = sessions->GetCount(&count);
    if (FAILED(hr)) {
        VLOG(10) << "Error execute pAudioSessionEnumerator->GetCount " << HResultToText(hr);
        return;
    }
    VLOG(30) << "Count session: " << count;

    for (int i = 0; i < count; ++i) {
        ComPtr<IAudioSessionControl> control;
        hr = sessions->GetSession(i, control.Put());
        if (FAILED(hr) || !control) {
            VLOG(10) << "Error execute AudioSessionEnumerator->GetSession for session index " << i << " "
                     << HResultToText(hr);
            continue;
        }
        ExamineSession(i, control.Get());
    }
}

void CCapturerAudioWASAPI::ExamineSession(int index, IAudioSessionControl* control)
{
    ComPtr<IAudioSessionControl2> control2;
    HRESULT hr = control->QueryInterface(IID_IAudioSessionControl2, control2.PutVoid());
    if (FAILED(hr) || !control2) {
        VLOG(10) << "Error execute pSessionControl->QueryInterface for session index " << index << " "
                 << HResultToText(hr);
        return;
    }
    DWORD processId = 0;
    hr = control2->GetProcessId(&processId);
    if (FAILED(hr)) {
        VLOG(10) << "Error execute pSessionControl2->GetProcessId for session index " << index << " "
                 << HResultToText(hr);
        return;
    }

    // The state stays inactive if GetState fails, as its result is not tested.
    AudioSessionState state = AudioSessionStateInactive;
    control2->GetState(&state);
    ScopedTaskMemory<WCHAR> rawIdentifier;
    std::string identifier;
    if (SUCCEEDED(control2->GetSessionInstanceIdentifier(rawIdentifier.Put())) && rawIdentifier) {
        identifier = Core::Utf8FromWstring(rawIdentifier.Get());
    }
    // The answer is the HRESULT itself: S_OK, logged as 0, means the system sounds session, and
    // S_FALSE, logged as 1, means any other.
    const HRESULT systemSounds = control2->IsSystemSoundsSession();
    LOG(INFO) << "SessionInstanceIdentifier: " << identifier << " "
              << "State: " << static_cast<std::uint32_t>(state) << " "
              << "isSystemSession: " << systemSounds << " ";

    // This process's own session always counts; others only by the
    // executable's name (other instances of this program).
    const bool ownProcess = processId == GetCurrentProcessId();
    // The executable's name is looked up only for sessions of other processes, as the first test
    // settles the matter for this one.
    if (ownProcess || SessionIdentifierNames(identifier, ExecutableName())) {
        ComPtr<ISimpleAudioVolume> volume;
        if (SUCCEEDED(control2.As(IID_ISimpleAudioVolume, &volume)) && volume) {
            auto found = m_sessionVolumes.find(volume.Get());
            // Entries are keyed by interface pointer. A known one only has its state refreshed; a
            // new one is moved into the map, which then holds the reference.
            if (found == m_sessionVolumes.end()) {
                m_sessionVolumes.emplace(std::move(volume), static_cast<std::uint32_t>(state));
            } else {
                found->second = static_cast<std::uint32_t>(state);
            }
        }
    }

    if (ownProcess) {
        // The meter of the last session of this process found.
        m_meter.Reset();
        // The result is not tested, and the walk counts as done either way, so GetPeakValue checks
        // m_meter before using it.
        control2.As(IID_IAudioMeterInformation, &m_meter);
        m_sessionControlsReady = true;
        VLOG(30) << "Number session for current process: " << index;
    }
}

} // namespace Sonara
} // namespace Quorvex
