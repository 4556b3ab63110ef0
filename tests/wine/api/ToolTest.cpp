// sonara-rec.exe as a user runs it on this platform: `list` names the
// platform's sources, `record --seconds 2` writes two seconds of the paced
// triangle into a WAV file, every frame in place.
#include "ApiSupport.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <string>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

// Cuts the running test program's own path at its last slash of either kind, and falls back to "."
// when there is none. RunTool looks for sonara-rec.exe here, so the tool has to sit beside the
// test program.
std::wstring ProgramDirectory()
{
    wchar_t path[MAX_PATH] = {};
    // The returned length leaves out the terminator. A failed call returns 0, which gives an empty
    // text and so the "." result.
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring text(path, length);
    const auto slash = text.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".") : text.substr(0, slash);
}

// When `started` is false, the output file or the process could not be created and the other
// fields keep their defaults. When `finished` is false, the tool ran past its time limit and was
// ended by force.
struct ToolRun {
    bool started = false;
    bool finished = false;
    DWORD exitCode = 0;
    std::string out;
};

// Keeps an argument with spaces in one piece on the command line. Nothing inside is escaped, so
// the argument must hold no quote and must not end in a backslash.
std::wstring Quoted(const std::wstring& argument)
{
    return L"\"" + argument + L"\"";
}

// Runs sonara-rec.exe with the arguments, its standard output into a file,
// for at most `seconds`.
ToolRun RunTool(const std::vector<std::wstring>& arguments, double seconds)
{
    ToolRun run;
    const std::wstring directory = ProgramDirectory();
    const std::wstring outPath = directory + L"\\tool-out.txt";
    // TRUE makes the file handle inheritable. Together with the TRUE passed to CreateProcessW it
    // lets the tool write through this handle; either one alone would not do.
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE out = CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        return run;
    }
    std::wstring command = Quoted(directory + L"\\sonara-rec.exe");
    for (const auto& a : arguments) {
        command += L" " + Quoted(a);
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    // The program name is null, so Windows takes it from the first quoted part of the command. The
    // command goes in as a writable buffer because CreateProcessW may change it in place.
    run.started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, directory.c_str(),
                                 &startup, &process) != 0;
    // The child holds its own inherited handle. Ours must go before the file is read back, because
    // an open for reading that shares only reading fails while a write handle exists.
    CloseHandle(out);
    if (!run.started) {
        return run;
    }
    run.finished = WaitForSingleObject(process.hProcess, static_cast<DWORD>(seconds * 1000)) == WAIT_OBJECT_0;
    if (!run.finished) {
        // 99 becomes the exit code of a tool that overran. Termination is asynchronous, so the
        // second wait gives the process time to end before its exit code and output are read.
        TerminateProcess(process.hProcess, 99);
        WaitForSingleObject(process.hProcess, 5000);
    }
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    HANDLE in = CreateFileW(outPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in != INVALID_HANDLE_VALUE) {
        char buffer[4096];
        DWORD got = 0;
        // Reading stops at an error or at 0 bytes, the end of the file. The count is passed on
        // because the buffer has no terminator and the last piece is usually shorter than 4096
        // bytes.
        while (ReadFile(in, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
            run.out.append(buffer, got);
        }
        CloseHandle(in);
    }
    DeleteFileW(outPath.c_str());
    return run;
}

// The uid of the listed source with this name, from `list --json`.
std::string ListedUid(const std::string& json, const std::string& name)
{
    // Text that is not JSON, or has no "sources", turns into an empty array here, so the function
    // returns an empty string just as for a name that is not listed.
    const auto sources = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object()["sources"].toArray();
    for (const auto& value : sources) {
        const auto source = value.toObject();
        if (source["name"].toString().toStdString() == name) {
            return source["uid"].toString().toStdString();
        }
    }
    return std::string();
}

} // namespace

TEST(ApiTool, ListNamesThePlatformsSources)
{
    const auto run = RunTool({L"list", L"--json"}, 60.0);
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_FALSE(ListedUid(run.out, ApiTest::kRampSource).empty()) << run.out;
    EXPECT_FALSE(ListedUid(run.out, ApiTest::kWideSource).empty()) << run.out;

    const auto plain = RunTool({L"list"}, 60.0);
    EXPECT_EQ(plain.exitCode, 0u);
    EXPECT_NE(plain.out.find(ApiTest::kRampSource), std::string::npos) << plain.out;
}

TEST(ApiTool, RecordWritesTwoSecondsOfTheSource)
{
    const auto list = RunTool({L"list", L"--json"}, 60.0);
    const std::string uid = ListedUid(list.out, ApiTest::kRampSource);
    ASSERT_FALSE(uid.empty()) << list.out;
    const std::wstring file = ProgramDirectory() + L"\\tool-record.wav";
    // Removes what an earlier run may have left, so that the file opened below comes from this
    // run.
    DeleteFileW(file.c_str());
    const auto run = RunTool({L"record", L"--source", ApiTest::Widen(uid), L"--quality", L"Stereo48000",
                              L"--seconds", L"2", file},
                             60.0);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u) << run.out;

    SF_INFO info = {};
    SNDFILE* sound = sf_wchar_open(file.c_str(), SFM_READ, &info);
    ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
    EXPECT_EQ(info.frames, 2 * 48000) << "exactly the seconds asked for";
    // Samples are interleaved, so 96000 frames of 2 channels need 192000 elements, while
    // sf_readf_short counts in frames.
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
