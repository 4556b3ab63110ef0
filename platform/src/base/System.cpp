// The OS version, the running process and its modules, the performance
// counter and the tick count.
#include "base/Kernel.h"

#include <winsim/psapi.h>

#include "Runtime.h"

#include <WinSim/System.h>

#include <unistd.h>

#include <chrono>
#include <cwchar>
#include <map>

namespace winsim {
namespace base {
namespace {

// What the machine claims to be, guarded by the mutex. The reset hook below repeats these initial
// values, so a changed default has to be changed in both places.
struct SystemState {
    std::mutex mutex;
    DWORD major = 10;
    DWORD minor = 0;
    DWORD build = 19045;
    DWORD platformId = VER_PLATFORM_WIN32_NT;
    WORD servicePack = 0;
    DWORD pid = static_cast<DWORD>(::getpid());
    std::wstring exeName = L"sonara-host.exe";
    // Further processes that OpenProcess can find, by process id. The running process is described
    // by pid and exeName instead.
    std::map<DWORD, std::wstring> others;
};

SystemState& System()
{
    static SystemState* state = new SystemState;
    return *state;
}

// Registers the hook once, during static initialisation. A reset does not reach process objects
// already opened, which carry their own copy of the name.
const bool g_registered = [] {
    OnReset([] {
        auto& system = System();
        std::lock_guard<std::mutex> lock(system.mutex);
        system.major = 10;
        system.minor = 0;
        system.build = 19045;
        system.platformId = VER_PLATFORM_WIN32_NT;
        system.servicePack = 0;
        system.pid = static_cast<DWORD>(::getpid());
        system.exeName = L"sonara-host.exe";
        system.others.clear();
    });
    return true;
}();

// Every process has a single module, its executable, loaded at the usual
// image base.
HMODULE ExeModule() { return reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0x140000000ull)); }

// Module queries need both rights, so callers compare the masked access with the whole constant;
// testing for nonzero would let one right pass.
constexpr DWORD kModuleAccess = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;

// The process a handle names (the pseudo-handle: the running one) and the
// access it was opened with; false for a handle that names no process.
bool ResolveProcess(HANDLE process, std::wstring* exeName, DWORD* access)
{
    // The pseudo-handle is not looked up in the table. It gets every access bit, so the callers'
    // access test passes, and its name is read anew on each call.
    if (process == CurrentProcessPseudoHandle()) {
        *exeName = SimulatedExeName();
        *access = ~DWORD{0};
        return true;
    }
    // The lock covers the lookup and the copying of the fields. FindLocked casts to ProcessObject,
    // so a handle to another kind of object is refused like an unknown one.
    std::lock_guard<std::mutex> lock(KernelMutex());
    auto object = FindLocked<ProcessObject>(process);
    if (!object) {
        return false;
    }
    *exeName = object->exeName;
    *access = object->access;
    return true;
}

// The system's value stands on the left: VER_GREATER asks whether the system is newer than wanted.
// A condition not listed, 0 included, is never met.
bool Compare(DWORD actual, DWORD wanted, BYTE condition)
{
    switch (condition) {
    case VER_EQUAL:
        return actual == wanted;
    case VER_GREATER:
        return actual > wanted;
    case VER_GREATER_EQUAL:
        return actual >= wanted;
    case VER_LESS:
        return actual < wanted;
    case VER_LESS_EQUAL:
        return actual <= wanted;
    default:
        return false;
    }
}

// Bit position of a field's 3-bit condition in a condition mask.
int ConditionShift(DWORD typeBit)
{
    // Expects a single bit. Each place the bit stands above the lowest adds three: 1 gives 0, 2
    // gives 3, 4 gives 6 and 0x80 gives 21.
    int shift = 0;
    while (typeBit > 1) {
        typeBit >>= 1;
        shift += 3;
    }
    return shift;
}

// Reads back what VerSetConditionMask stored for this type; 0 means that no condition was set.
BYTE ConditionOf(DWORDLONG mask, DWORD typeBit) { return static_cast<BYTE>((mask >> ConditionShift(typeBit)) & 0x7); }

} // namespace

DWORD SimulatedProcessId()
{
    // Takes the system lock itself, so it must not be called with that lock held: std::mutex is
    // not recursive.
    std::lock_guard<std::mutex> lock(System().mutex);
    return System().pid;
}

std::wstring SimulatedExeName()
{
    // Returns a copy made under the lock, so a later SetProcess cannot change it in the caller's
    // hands. As above, the caller must not hold the system lock.
    std::lock_guard<std::mutex> lock(System().mutex);
    return System().exeName;
}

} // namespace base
} // namespace winsim

using namespace winsim::base;

BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW lpVersionInformation)
{
    if (!lpVersionInformation) {
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    // The caller sets the size beforehand to tell which of the two structures it passed. Any other
    // size is refused before a field is written.
    const DWORD size = lpVersionInformation->dwOSVersionInfoSize;
    if (size != sizeof(OSVERSIONINFOW) && size != sizeof(OSVERSIONINFOEXW)) {
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    if (auto fault = winsim::TakeFault("GetVersionExW")) {
        return Fail(static_cast<DWORD>(*fault), FALSE);
    }
    auto& system = System();
    std::lock_guard<std::mutex> lock(system.mutex);
    lpVersionInformation->dwMajorVersion = system.major;
    lpVersionInformation->dwMinorVersion = system.minor;
    lpVersionInformation->dwBuildNumber = system.build;
    lpVersionInformation->dwPlatformId = system.platformId;
    // Clears the whole array, so that without a service pack the text is empty and nothing of the
    // caller's old contents remains.
    std::wmemset(lpVersionInformation->szCSDVersion, L'\0', 128);
    if (system.servicePack > 0) {
        std::swprintf(lpVersionInformation->szCSDVersion, 128, L"Service Pack %u", unsigned{system.servicePack});
    }
    if (size == sizeof(OSVERSIONINFOEXW)) {
        // The size check above proves that the caller's structure has room for these further
        // fields.
        auto* extended = reinterpret_cast<LPOSVERSIONINFOEXW>(lpVersionInformation);
        extended->wServicePackMajor = system.servicePack;
        extended->wServicePackMinor = 0;
        extended->wSuiteMask = 0x0100; // single-user terminal services
        extended->wProductType = 1;    // workstation
        extended->wReserved = 0;
    }
    return TRUE;
}

// Stores a 3-bit condition for each type named in TypeMask and returns the new mask.
// VER_MAJORVERSION (2) with VER_GREATER_EQUAL (3) has shift 3 and sets 0x18.
ULONGLONG WINAPI VerSetConditionMask(ULONGLONG ConditionMask, DWORD TypeMask, BYTE Condition)
{
    if (Condition == 0) {
        return ConditionMask;
    }
    for (DWORD bit = 1; bit <= VER_PRODUCT_TYPE; bit <<= 1) {
        if (TypeMask & bit) {
            const int shift = ConditionShift(bit);
            // Clears the old condition first; merely combining the bits would mix two conditions
            // when a type is set twice. The last call wins.
            ConditionMask &= ~(ULONGLONG{0x7} << shift);
            ConditionMask |= ULONGLONG{static_cast<BYTE>(Condition & 0x7)} << shift;
        }
    }
    return ConditionMask;
}

// Checks the fields selected by dwTypeMask against the simulated system; every test made must
// hold. A mismatch is reported as ERROR_OLD_WIN_VERSION, apart from the errors for bad arguments.
BOOL WINAPI VerifyVersionInfoW(LPOSVERSIONINFOEXW lpVersionInformation, DWORD dwTypeMask, DWORDLONG dwlConditionMask)
{
    if (!lpVersionInformation || dwTypeMask == 0 || dwlConditionMask == 0) {
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    if (auto fault = winsim::TakeFault("VerifyVersionInfoW")) {
        return Fail(static_cast<DWORD>(*fault), FALSE);
    }
    DWORD major, minor, build, platformId, servicePack;
    {
        // The values are copied together under the lock, so the comparison cannot mix two versions
        // while SetOsVersion runs.
        auto& system = System();
        std::lock_guard<std::mutex> lock(system.mutex);
        major = system.major;
        minor = system.minor;
        build = system.build;
        platformId = system.platformId;
        servicePack = system.servicePack;
    }
    const OSVERSIONINFOEXW& wanted = *lpVersionInformation;
    bool satisfied = true;

    // Major, minor and service-pack numbers form one version compared in
    // order, under the condition of its most significant field: 10.0 is
    // greater than or equal to 6.1.
    struct Field {
        DWORD bit;
        DWORD actual;
        DWORD wanted;
    };
    // The order matters: the most significant field comes first, and the first difference found
    // decides.
    const Field hierarchy[] = {
        {VER_MAJORVERSION, major, wanted.dwMajorVersion},
        {VER_MINORVERSION, minor, wanted.dwMinorVersion},
        {VER_SERVICEPACKMAJOR, servicePack, wanted.wServicePackMajor},
        {VER_SERVICEPACKMINOR, 0, wanted.wServicePackMinor},
    };
    BYTE condition = 0;
    int order = 0; // <0, 0, >0: the system's version against the wanted one
    for (const Field& field : hierarchy) {
        if (!(dwTypeMask & field.bit)) {
            continue;
        }
        // Taken from the first selected field that has a condition; those of the later fields are
        // then not looked at.
        if (condition == 0) {
            condition = ConditionOf(dwlConditionMask, field.bit);
        }
        // Once a field differs, the lesser ones no longer count. For 10.0 against 6.1 the major
        // number sets order to 1, and the minor 0 against 1 leaves it there.
        if (order == 0 && field.actual != field.wanted) {
            order = field.actual < field.wanted ? -1 : 1;
        }
    }
    // The condition stays 0 when none of these fields is selected; the tests below then decide
    // alone.
    if (condition != 0) {
        // Compare takes unsigned values, so -1, 0 and 1 become 0, 1 and 2 and are held against 1.
        // For 10.0 against 6.1 with VER_GREATER_EQUAL this asks 2 >= 1.
        satisfied = Compare(static_cast<DWORD>(order + 1), 1, condition);
    }
    if (dwTypeMask & VER_BUILDNUMBER) {
        // The build is a test of its own, outside the order above: build 19045 fails "at least
        // 22000" whatever the major number says.
        satisfied = satisfied && Compare(build, wanted.dwBuildNumber, ConditionOf(dwlConditionMask, VER_BUILDNUMBER));
    }
    if (dwTypeMask & VER_PLATFORMID) {
        satisfied =
            satisfied && Compare(platformId, wanted.dwPlatformId, ConditionOf(dwlConditionMask, VER_PLATFORMID));
    }
    if (dwTypeMask & VER_PRODUCT_TYPE) {
        satisfied = satisfied && Compare(1, wanted.wProductType, ConditionOf(dwlConditionMask, VER_PRODUCT_TYPE));
    }
    if (dwTypeMask & VER_SUITENAME) {
        const DWORD suites = 0x0100;
        const BYTE how = ConditionOf(dwlConditionMask, VER_SUITENAME);
        // With VER_OR one shared bit is enough; otherwise every wanted bit must be present. A
        // wanted mask of 0x0300 therefore passes with VER_OR and fails without it.
        satisfied = satisfied && (how == VER_OR ? (suites & wanted.wSuiteMask) != 0
                                                : (suites & wanted.wSuiteMask) == wanted.wSuiteMask);
    }
    return satisfied ? TRUE : Fail(ERROR_OLD_WIN_VERSION, FALSE);
}

DWORD WINAPI GetCurrentProcessId() { return SimulatedProcessId(); }

// Creates a new object for each call. It copies the name, so the handle keeps it after SetProcess
// or RemoveProcess. The requested access is recorded here and tested by the module functions.
HANDLE WINAPI OpenProcess(DWORD dwDesiredAccess, BOOL, DWORD dwProcessId)
{
    if (auto fault = winsim::TakeFault("OpenProcess")) {
        return Fail(static_cast<DWORD>(*fault), HANDLE{nullptr});
    }
    auto process = std::make_shared<ProcessObject>();
    process->pid = dwProcessId;
    process->access = dwDesiredAccess;
    {
        auto& system = System();
        std::lock_guard<std::mutex> lock(system.mutex);
        // The running process comes before a registered one with the same id. Id 0 never opens,
        // even if it was registered.
        if (dwProcessId != 0 && dwProcessId == system.pid) {
            process->exeName = system.exeName;
        } else {
            auto it = system.others.find(dwProcessId);
            if (dwProcessId == 0 || it == system.others.end()) {
                return Fail(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
            }
            process->exeName = it->second;
        }
    }
    // The system lock has been released by now, so the two locks are not nested here.
    std::lock_guard<std::mutex> lock(KernelMutex());
    return AddHandleLocked(std::move(process));
}

// Reports the one module of the process. The needed size is stored even when the array is too
// small, so a call with cb 0 and no array can ask for it.
BOOL WINAPI EnumProcessModules(HANDLE hProcess, HMODULE* lphModule, DWORD cb, LPDWORD lpcbNeeded)
{
    if (auto fault = winsim::TakeFault("EnumProcessModules")) {
        return Fail(static_cast<DWORD>(*fault), FALSE);
    }
    std::wstring exeName;
    DWORD access = 0;
    if (!ResolveProcess(hProcess, &exeName, &access)) {
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    }
    if ((access & kModuleAccess) != kModuleAccess) {
        return Fail(ERROR_ACCESS_DENIED, FALSE);
    }
    if (!lpcbNeeded || (cb > 0 && !lphModule)) {
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    *lpcbNeeded = sizeof(HMODULE);
    // A smaller buffer is left alone and the call still succeeds; the caller compares *lpcbNeeded
    // with its own size.
    if (cb >= sizeof(HMODULE)) {
        lphModule[0] = ExeModule();
    }
    return TRUE;
}

DWORD WINAPI GetModuleBaseNameW(HANDLE hProcess, HMODULE hModule, LPWSTR lpBaseName, DWORD nSize)
{
    if (auto fault = winsim::TakeFault("GetModuleBaseNameW")) {
        return Fail(static_cast<DWORD>(*fault), DWORD{0});
    }
    std::wstring exeName;
    DWORD access = 0;
    if (!ResolveProcess(hProcess, &exeName, &access)) {
        return Fail(ERROR_INVALID_HANDLE, DWORD{0});
    }
    if ((access & kModuleAccess) != kModuleAccess) {
        return Fail(ERROR_ACCESS_DENIED, DWORD{0});
    }
    // A null module stands for the executable.
    if (hModule && hModule != ExeModule()) {
        return Fail(ERROR_INVALID_HANDLE, DWORD{0});
    }
    if (!lpBaseName || nSize == 0) {
        return Fail(ERROR_INVALID_PARAMETER, DWORD{0});
    }
    // A long name is cut to leave room for the terminator: "host.exe" with nSize 5 gives "host"
    // and returns 4. The check above keeps nSize - 1 from wrapping at 0.
    const std::size_t copied = exeName.size() < nSize ? exeName.size() : nSize - 1;
    std::wmemcpy(lpBaseName, exeName.data(), copied);
    lpBaseName[copied] = L'\0';
    return static_cast<DWORD>(copied);
}

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount)
{
    if (!lpPerformanceCount) {
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    // The same clock the audio streams use, so a program can compare this value with packet times.
    lpPerformanceCount->QuadPart = winsim::QpcNow();
    return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency)
{
    if (!lpFrequency) {
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    lpFrequency->QuadPart = winsim::kQpcFrequency;
    return TRUE;
}

ULONGLONG WINAPI GetTickCount64()
{
    // A steady clock never runs backwards when the wall clock is set. Its starting point is
    // unspecified, so differences are what count.
    return static_cast<ULONGLONG>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Keeps the low 32 bits, so the value wraps to 0 after about 49.7 days.
DWORD WINAPI GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

namespace WinSim {

// All fields change under one lock, so a reader sees either the old version or the new one. The
// service pack is kept in 16 bits.
void SetOsVersion(unsigned major, unsigned minor, unsigned build, unsigned platformId, unsigned servicePack)
{
    auto& system = System();
    std::lock_guard<std::mutex> lock(system.mutex);
    system.major = major;
    system.minor = minor;
    system.build = build;
    system.platformId = platformId;
    system.servicePack = static_cast<WORD>(servicePack);
}

// The pseudo-handle follows the new name at once; handles opened earlier keep the old one.
void SetProcess(std::uint32_t pid, const std::wstring& exeName)
{
    auto& system = System();
    std::lock_guard<std::mutex> lock(system.mutex);
    system.pid = pid;
    system.exeName = exeName;
}

std::uint32_t CurrentProcessId() { return SimulatedProcessId(); }

void AddProcess(std::uint32_t pid, const std::wstring& exeName)
{
    auto& system = System();
    std::lock_guard<std::mutex> lock(system.mutex);
    // Registering an id again replaces its name.
    system.others[pid] = exeName;
}

// New opens of this id fail from now on, unless it is the running process's id; existing handles
// go on working.
void RemoveProcess(std::uint32_t pid)
{
    auto& system = System();
    std::lock_guard<std::mutex> lock(system.mutex);
    system.others.erase(pid);
}

} // namespace WinSim
