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

std::wstring ProgramDirectory()
{
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring text(path, length);
    const auto slash = text.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".") : text.substr(0, slash);
}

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

    SF_INFO info = {};
    SNDFILE* sound = sf_wchar_open(file.c_str(), SFM_READ, &info);
    ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.frames, 2 * 48000) << "exactly the seconds asked for";
    std::vector<std::int16_t> samples(static_cast<std::size_t>(info.frames * info.channels));
    const sf_count_t read = sf_readf_short(sound, samples.data(), info.frames);
    sf_close(sound);
    DeleteFileW(file.c_str());
    EXPECT_EQ(read, info.frames);

    const auto check = ApiTest::CheckRamp(samples, 2, 48000);
    EXPECT_GT(check.frames, 48000u) << ApiTest::Describe(check);
    EXPECT_TRUE(check.faults.empty())
        << ApiTest::Describe(check) << "; "
        << (check.faults.empty() ? std::string() : ApiTest::Around(samples, 2, check.faults.front()));
    EXPECT_FALSE(check.channelsDiffer) << ApiTest::Describe(check);
}
