// sonara-rec.exe writes each of its file formats on Windows: `record x.flac`
// gives a FLAC file (the Windows libsndfile is built with libFLAC) that holds
// the two seconds of the paced ramp, every frame in place, as the WAV does.
#include "wine/api/ApiSupport.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

using ApiTest::ProgramDirectory;

// Runs sonara-rec.exe in the program's folder with the command line given
// (after the program's name); its exit code, or -1 when it did not start or
// end within `seconds`. Standard output and error go where the test's go.
long RunTool(const std::wstring& arguments, double seconds)
{
    const std::wstring directory = ProgramDirectory();
    std::wstring command = L"\"" + directory + L"\\sonara-rec.exe\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, directory.c_str(), &startup,
                        &process)) {
        return -1;
    }
    long result = -1;
    if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(seconds * 1000)) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        result = static_cast<long>(code);
    } else {
        TerminateProcess(process.hProcess, 99);
        WaitForSingleObject(process.hProcess, 5000);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return result;
}

} // namespace

TEST(ApiFileFormats, RecordIntoAFlacFileWritesTheRampLosslessly)
{
    const Quorvex::Sonara::AudioDeviceInfo source = ApiTest::FindInput(ApiTest::kRampSource);
    ASSERT_FALSE(source.IsNull()) << "no source named " << ApiTest::kRampSource;
    const std::wstring file = ProgramDirectory() + L"\\tool-record.flac";
    DeleteFileW(file.c_str());
    const long exitCode = RunTool(L"record --source \"" + ApiTest::Widen(source.uid) +
                                      L"\" --quality Stereo48000 --seconds 2 \"" + file + L"\"",
                                  60.0);
    ASSERT_EQ(exitCode, 0);

    ApiTest::ExpectTwoSecondsOfTheRamp(file, SF_FORMAT_FLAC);
}
