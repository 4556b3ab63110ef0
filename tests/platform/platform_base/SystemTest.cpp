// Version and process services of the simulated machine, and the library's
// platform test that picks the audio path.
#include "Win/Platform/WindowsVersion.h"

#include <WinSim/Control.h>
#include <WinSim/System.h>
#include <winsim/windows.h>
#include <winsim/psapi.h>

#include <gtest/gtest.h>

#include "common/LogCapture.h"

#include <unistd.h>

#include <string>
#include <vector>

namespace {

TEST(SystemVersion, DefaultsToWindows10InBothStructures)
{
    OSVERSIONINFOEXW extended = {};
    // The size field has to be filled in before the call. It tells GetVersionExW which of the two
    // structures stands behind the pointer, and so makes the cast below valid.
    extended.dwOSVersionInfoSize = sizeof(extended);
    ASSERT_TRUE(GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&extended)));
    EXPECT_EQ(extended.dwMajorVersion, 10u);
    EXPECT_EQ(extended.dwMinorVersion, 0u);
    EXPECT_EQ(extended.dwBuildNumber, 19045u);
    EXPECT_EQ(extended.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
    EXPECT_EQ(extended.wServicePackMajor, 0);

    // The last argument is the service pack. The basic structure has no number field for it, so it
    // shows up there as the text checked at the end.
    WinSim::SetOsVersion(5, 1, 2600, VER_PLATFORM_WIN32_NT, 3);
    OSVERSIONINFOW basic = {};
    basic.dwOSVersionInfoSize = sizeof(basic);
    ASSERT_TRUE(GetVersionExW(&basic));
    EXPECT_EQ(basic.dwMajorVersion, 5u);
    EXPECT_EQ(basic.dwMinorVersion, 1u);
    EXPECT_EQ(basic.dwBuildNumber, 2600u);
    EXPECT_STREQ(basic.szCSDVersion, L"Service Pack 3");
}

TEST(SystemVersion, SizeFieldMustNameAStructure)
{
    // Sizes that match neither structure: nothing at all, two fixed values, and one byte more than
    // the basic structure.
    for (DWORD size : {DWORD{0}, DWORD{276}, DWORD{284}, DWORD{sizeof(OSVERSIONINFOW) + 1}}) {
        if (size == sizeof(OSVERSIONINFOW) || size == sizeof(OSVERSIONINFOEXW)) {
            continue; // on this build the Windows sizes could coincide
        }
        OSVERSIONINFOEXW info = {};
        // Everything else in the structure is zero, so a major version still at 0 afterwards shows
        // that the refused call wrote no version into it.
        info.dwOSVersionInfoSize = size;
        SetLastError(0);
        EXPECT_FALSE(GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info))) << size;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << size;
        EXPECT_EQ(info.dwMajorVersion, 0u);
    }
    EXPECT_FALSE(GetVersionExW(nullptr));
}

// Asks whether the simulated system is at least 6.1 with service pack 0. Each field needs both a
// condition in the mask and its flag in the call itself. The three are compared in order of rank,
// not one by one, so 10.0 passes although its minor version 0 is below 1.
bool IsWindows7OrLater()
{
    OSVERSIONINFOEXW wanted = {};
    wanted.dwOSVersionInfoSize = sizeof(wanted);
    wanted.dwMajorVersion = 6;
    wanted.dwMinorVersion = 1;
    wanted.wServicePackMajor = 0;
    DWORDLONG mask = 0;
    // Each call returns the mask with one more condition added, so the result has to be passed on
    // to the next.
    mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&wanted, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask) != FALSE;
}

TEST(SystemVersion, VerifyComparesTheVersionAsAWhole)
{
    struct Case {
        unsigned major, minor, servicePack;
        bool windows7OrLater;
    };
    // The rows around the limit show the ranking. 5.2 fails on the major version although its
    // minor 2 exceeds 1, and 6.0 with service pack 2 fails on the minor version although the
    // service pack alone would do.
    const Case cases[] = {
        {5, 1, 3, false}, {5, 2, 0, false}, {6, 0, 2, false}, {6, 1, 0, true},
        {6, 1, 1, true},  {6, 2, 0, true},  {6, 3, 0, true},  {10, 0, 0, true},
    };
    for (const Case& c : cases) {
        WinSim::SetOsVersion(c.major, c.minor, 1000, VER_PLATFORM_WIN32_NT, c.servicePack);
        SetLastError(0);
        EXPECT_EQ(IsWindows7OrLater(), c.windows7OrLater) << c.major << "." << c.minor << " SP" << c.servicePack;
        // The error is looked at only after a refusal, where it says that the version is too old
        // rather than that the call was wrong.
        if (!c.windows7OrLater) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OLD_WIN_VERSION));
        }
    }
}

TEST(SystemVersion, VerifyChecksPlatformAndExactFields)
{
    // Only fields named in a call's type mask are compared. The build number and minor version
    // stay 0 here and do not matter.
    OSVERSIONINFOEXW wanted = {};
    wanted.dwOSVersionInfoSize = sizeof(wanted);
    wanted.dwPlatformId = VER_PLATFORM_WIN32_NT;
    wanted.dwMajorVersion = 10;
    // Each mask starts from 0 and holds one condition, so platform and major version can be tested
    // separately.
    const DWORDLONG platform = VerSetConditionMask(0, VER_PLATFORMID, VER_EQUAL);
    const DWORDLONG major = VerSetConditionMask(0, VER_MAJORVERSION, VER_EQUAL);

    EXPECT_TRUE(VerifyVersionInfoW(&wanted, VER_PLATFORMID, platform));
    EXPECT_TRUE(VerifyVersionInfoW(&wanted, VER_MAJORVERSION, major));
    // Differs from the wanted values in both respects, platform and major version, so each of the
    // two checks must turn false.
    WinSim::SetOsVersion(4, 10, 1998, VER_PLATFORM_WIN32_WINDOWS);
    EXPECT_FALSE(VerifyVersionInfoW(&wanted, VER_PLATFORMID, platform));
    EXPECT_FALSE(VerifyVersionInfoW(&wanted, VER_MAJORVERSION, major));

    // An empty type mask is an error in the call, not a version that failed to match, and the last
    // error tells the two apart.
    EXPECT_FALSE(VerifyVersionInfoW(&wanted, 0, platform)) << "no field to check";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Gets the name by way of the first module, which is the executable itself. The array has room for
// one handle, and the size needed for all modules is not used. On failure it returns a text in
// angle brackets naming the failed call, so a comparison shows which step went wrong.
std::wstring ExecutableNameOf(HANDLE process)
{
    HMODULE module = nullptr;
    DWORD needed = 0;
    // NOLINTNEXTLINE(bugprone-sizeof-expression): a module handle; the call takes the bytes of an array of one
    if (!EnumProcessModules(process, &module, sizeof(module), &needed)) {
        return L"<EnumProcessModules failed>";
    }
    wchar_t name[MAX_PATH] = {};
    // A length of 0 is the failure sign, since a module's name is not empty.
    if (GetModuleBaseNameW(process, module, name, MAX_PATH) == 0) {
        return L"<GetModuleBaseNameW failed>";
    }
    return name;
}

TEST(SystemProcess, CurrentProcessHasItsIdAndExecutableName)
{
    // Without any set-up the simulation reports the id of the real test process.
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(::getpid()));
    HANDLE self = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, GetCurrentProcessId());
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(ExecutableNameOf(self), L"sonara-host.exe");
    EXPECT_TRUE(CloseHandle(self));
    // The pseudo handle works for the module queries without being opened first.
    EXPECT_EQ(ExecutableNameOf(GetCurrentProcess()), L"sonara-host.exe");

    // Replaces both id and name of the current process, so the later open has to use the new id.
    WinSim::SetProcess(4242, L"Recorder.exe");
    EXPECT_EQ(GetCurrentProcessId(), 4242u);
    self = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, 4242);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(ExecutableNameOf(self), L"Recorder.exe");
    CloseHandle(self);
    // Both opened handles have been closed. The pseudo handle adds nothing to the count.
    EXPECT_EQ(WinSim::OpenHandles(), 0);
}

TEST(SystemProcess, OtherProcessesOpenByTheirIds)
{
    WinSim::AddProcess(900, L"chrome.exe");
    WinSim::AddProcess(901, L"Teams.exe");
    // The ids are unsigned to match the parameter of OpenProcess. The texts are compared by
    // content, because the helper returns a wstring.
    for (auto entry : {std::make_pair(900u, L"chrome.exe"), std::make_pair(901u, L"Teams.exe")}) {
        HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, entry.first);
        ASSERT_NE(process, nullptr) << entry.first;
        EXPECT_EQ(ExecutableNameOf(process), entry.second);
        CloseHandle(process);
    }
    // An id that could be opened a moment ago fails after removal like one that did not exist.
    WinSim::RemoveProcess(901);
    EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, 901), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(SystemProcess, ModuleQueriesFailCleanly)
{
    // Process id 0 cannot be opened.
    EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, 0), nullptr);

    // Without PROCESS_VM_READ the modules cannot be read.
    HANDLE limited = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, GetCurrentProcessId());
    ASSERT_NE(limited, nullptr);
    HMODULE module = nullptr;
    DWORD needed = 0;
    // NOLINTNEXTLINE(bugprone-sizeof-expression): a module handle, as above
    EXPECT_FALSE(EnumProcessModules(limited, &module, sizeof(module), &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // The same query is repeated after closing, and the error has to change from denied access to
    // an invalid handle.
    CloseHandle(limited);
    // NOLINTNEXTLINE(bugprone-sizeof-expression): a module handle, as above
    EXPECT_FALSE(EnumProcessModules(limited, &module, sizeof(module), &needed)) << "closed handle";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    // A short buffer gets a truncated, terminated name.
    wchar_t shortName[7];
    // A null module stands for the executable of the process. Room for 7 characters means 6 and
    // the terminator, and the returned length counts only the 6 copied.
    EXPECT_EQ(GetModuleBaseNameW(GetCurrentProcess(), nullptr, shortName, 7), 6u);
    EXPECT_STREQ(shortName, L"sonara");

    const struct {
        const char* call;
        const wchar_t* expected;
    } faults[] = {
        {"EnumProcessModules", L"<EnumProcessModules failed>"},
        {"GetModuleBaseNameW", L"<GetModuleBaseNameW failed>"},
    };
    // The helper makes two calls in a row, and each row breaks one of them. The second row works
    // only because the first fault was used up in its own round: the module list must succeed
    // again before the name can fail.
    for (const auto& fault : faults) {
        WinSim::FailCall(fault.call, ERROR_ACCESS_DENIED);
        EXPECT_EQ(ExecutableNameOf(GetCurrentProcess()), fault.expected);
    }
    // A process that exists can be refused too, with the injected error instead of the one for an
    // unknown id.
    WinSim::FailCall("OpenProcess", ERROR_ACCESS_DENIED);
    EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, GetCurrentProcessId()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(SystemVersion, ResetRestoresTheDefaultMachine)
{
    // Changes the version, the current process and the list of other processes, so the checks
    // after the reset cover all three.
    WinSim::SetOsVersion(6, 1, 7601, VER_PLATFORM_WIN32_NT, 1);
    WinSim::SetProcess(77, L"other.exe");
    WinSim::AddProcess(78, L"third.exe");
    WinSim::Reset();
    OSVERSIONINFOEXW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    ASSERT_TRUE(GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info)));
    EXPECT_EQ(info.dwMajorVersion, 10u);
    EXPECT_EQ(info.dwBuildNumber, 19045u);
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(::getpid()));
    EXPECT_EQ(ExecutableNameOf(GetCurrentProcess()), L"sonara-host.exe");
    // The added process is gone as well, not just the changed defaults.
    EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, 78), nullptr);
}

TEST(PlatformTest, CoreAudioFromNtSixOnward)
{
    // One simulated system with its faults and the expected outcome. One failed version call is
    // made good by the next and logs nothing, two leave one error line, and a failed version test
    // adds a second.
    struct Case {
        unsigned major, minor, platformId;
        int versionCallFailures;
        bool verifyFails; // the system's own version test fails as well
        bool coreAudio;
        int errorLines;
    };
    const Case cases[] = {
        {5, 1, VER_PLATFORM_WIN32_NT, 0, false, false, 0},      // XP
        {5, 2, VER_PLATFORM_WIN32_NT, 0, false, false, 0},      // Server 2003
        {6, 0, VER_PLATFORM_WIN32_NT, 0, false, true, 0},       // Vista
        {6, 1, VER_PLATFORM_WIN32_NT, 0, false, true, 0},       // 7
        {6, 3, VER_PLATFORM_WIN32_NT, 0, false, true, 0},       // 8.1
        {10, 0, VER_PLATFORM_WIN32_NT, 0, false, true, 0},      // 10 and 11
        {6, 1, VER_PLATFORM_WIN32_WINDOWS, 0, false, false, 0}, // not the NT family
        {6, 1, VER_PLATFORM_WIN32_NT, 1, false, true, 0},       // the basic structure answers
        // Both version calls fail: the system's version test answers.
        {10, 0, VER_PLATFORM_WIN32_NT, 2, false, true, 1},
        {6, 0, VER_PLATFORM_WIN32_NT, 2, false, true, 1},
        {5, 1, VER_PLATFORM_WIN32_NT, 2, false, false, 1},
        {6, 1, VER_PLATFORM_WIN32_WINDOWS, 2, false, false, 1},
        // Nothing answers: the older path, said twice in the log.
        {10, 0, VER_PLATFORM_WIN32_NT, 2, true, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.major << "." << c.minor << " platform " << c.platformId << ", "
                                        << c.versionCallFailures << " failed version calls"
                                        << (c.verifyFails ? ", failed version test" : ""));
        // Clears the version and any injected fault left by the row before, so that the rows do
        // not depend on their order.
        WinSim::Reset();
        WinSim::SetOsVersion(c.major, c.minor, 1000, c.platformId);
        // The third argument is how many calls in a row fail. With 0 the version calls work, with
        // 1 only the first fails, and with 2 the version test has to decide.
        WinSim::FailCall("GetVersionExW", ERROR_INVALID_PARAMETER, c.versionCallFailures);
        if (c.verifyFails) {
            WinSim::FailCall("VerifyVersionInfoW", ERROR_NOT_ENOUGH_MEMORY);
        }
        // Created anew for each row and after the set-up, so the lines counted below belong to
        // this one call.
        testsupport::LogCapture log;
        EXPECT_EQ(Quorvex::Sonara::IsWindowsNt6(), c.coreAudio);
        const std::vector<std::string> errors = log.Texts(google::GLOG_ERROR);
        EXPECT_EQ(c.errorLines, static_cast<int>(errors.size()));
        if (c.errorLines > 0) {
            // 0x57 is 87, the ERROR_INVALID_PARAMETER injected above. The description is the
            // system text for that code, which brings its own line break in front of the closing
            // bracket.
            EXPECT_EQ("Can't read the system version: GetVersionExW failed ( Error: 0x57 ErrorDescription: The parameter "
                      "is incorrect.\r\n )",
                      errors[0]);
        }
        if (c.errorLines > 1) {
            // The second line follows the first in the order in which the attempts fail. 0x8 is
            // the ERROR_NOT_ENOUGH_MEMORY injected into the version test.
            EXPECT_EQ(
                "Can't tell the system version: VerifyVersionInfoW failed ( Error: 0x8 ErrorDescription: Not enough "
                "memory resources are available to process this command.\r\n )",
                errors[1]);
        }
    }
}

} // namespace
