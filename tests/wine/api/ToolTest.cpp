// sonara-rec.exe as a user runs it on this platform: `list` names the
// platform's sources, `record --seconds 2` writes two seconds of the paced
// triangle into a WAV file (and a FLAC file where the build writes FLAC),
// every frame in place, and `record -` the same stream byte for byte on
// standard output; the help offers only what this build takes.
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

using ApiTest::ProgramDirectory;

// When `started` is false, the output file or the process could not be created and the other
// fields keep their defaults. When `finished` is false, the tool ran past its time limit and was
// ended by force.
struct ToolRun {
    bool started = false;
    bool finished = false;
    DWORD exitCode = 0;
    std::string out;
};

std::wstring Quoted(const std::wstring& argument) { return L"\"" + argument + L"\""; }

// Runs sonara-rec.exe with the arguments, its standard output into a file,
// for at most `seconds`.
ToolRun RunTool(const std::vector<std::wstring>& arguments, double seconds)
{
    ToolRun run;
    const std::wstring directory = ProgramDirectory();
    const std::wstring outPath = directory + L"\\tool-out.txt";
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
    run.started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, directory.c_str(), &startup,
                                 &process) != 0;
    CloseHandle(out);
    if (!run.started) {
        return run;
    }
    run.finished = WaitForSingleObject(process.hProcess, static_cast<DWORD>(seconds * 1000)) == WAIT_OBJECT_0;
    if (!run.finished) {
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
    DeleteFileW(file.c_str());
    const auto run =
        RunTool({L"record", L"--source", ApiTest::Widen(uid), L"--quality", L"Stereo48000", L"--seconds", L"2", file},
                60.0);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u) << run.out;

    ApiTest::ExpectTwoSecondsOfTheRamp(file, SF_FORMAT_WAV);
}

namespace {

// Whether the libsndfile of this build (the tool's, the same DLL) writes FLAC.
bool BuildWritesFlac()
{
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info = {};
        info.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) == 0 && info.format == SF_FORMAT_FLAC) {
            return true;
        }
    }
    return false;
}

std::uint32_t Le32(const std::string& bytes, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return v;
}

std::string RampUid()
{
    const auto list = RunTool({L"list", L"--json"}, 60.0);
    return ListedUid(list.out, ApiTest::kRampSource);
}

} // namespace

// This build records the system's own devices: no machine file, no
// simulated machine in its help; FLAC offered where the build writes it.
TEST(ApiTool, HelpOffersOnlyWhatThisBuildTakes)
{
    const bool flac = BuildWritesFlac();
    for (const std::vector<std::wstring>& arguments :
         {std::vector<std::wstring>{L"--help"}, std::vector<std::wstring>{L"record", L"--help"},
          std::vector<std::wstring>{L"list", L"--help"}}) {
        const auto run = RunTool(arguments, 60.0);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0u) << run.out;
        EXPECT_NE(run.out.find("Usage: sonara-rec "), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("--machine"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("simulated"), std::string::npos) << run.out;
        if (arguments.front() == L"record") {
            EXPECT_EQ(run.out.find("wav|flac") != std::string::npos, flac) << run.out;
        }
    }
    const auto refused = RunTool({L"--machine", L"m.json", L"list"}, 60.0);
    EXPECT_EQ(refused.exitCode, 2u);
}

// `record -` into a file: the stream in binary, byte for byte (no LF made
// CR LF), with its real sizes written at the end since the file is seekable.
TEST(ApiTool, RecordToStandardOutputWritesTheStreamByteForByte)
{
    const std::string uid = RampUid();
    ASSERT_FALSE(uid.empty());
    const auto run = RunTool({L"record", L"--source", ApiTest::Widen(uid), L"--quality", L"Stereo48000", L"--seconds",
                              L"2", L"--quiet", L"-"},
                             60.0);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    const std::size_t data = 2u * 48000 * 4;
    ASSERT_EQ(run.out.size(), 44 + data) << "a text-mode stream grows by a CR before every LF byte";
    EXPECT_EQ(run.out.substr(0, 4), "RIFF");
    EXPECT_EQ(run.out.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(run.out.substr(36, 4), "data");
    EXPECT_EQ(Le32(run.out, 4), 36 + data);
    EXPECT_EQ(Le32(run.out, 40), data);
    std::vector<std::int16_t> samples(data / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(static_cast<unsigned char>(run.out[44 + 2 * i]) |
                                               (static_cast<unsigned char>(run.out[45 + 2 * i]) << 8));
    }
    const auto check = ApiTest::CheckRamp(samples, 2, 48000);
    EXPECT_GT(check.frames, 48000u) << ApiTest::Describe(check);
    EXPECT_TRUE(check.faults.empty()) << ApiTest::Describe(check) << "; "
                                      << (check.faults.empty() ? std::string()
                                                               : ApiTest::Around(samples, 2, check.faults.front()));
}

// FLAC where the build writes it: the ramp, every frame in place. Where it
// does not, the tool refuses the name before making any file.
TEST(ApiTool, FlacIsWrittenWhereTheBuildHasItAndRefusedBeforeAnyFileWhereNot)
{
    const std::string uid = RampUid();
    ASSERT_FALSE(uid.empty());
    const std::wstring file = ProgramDirectory() + L"\\tool-record.flac";
    DeleteFileW(file.c_str());
    const auto run =
        RunTool({L"record", L"--source", ApiTest::Widen(uid), L"--quality", L"Stereo48000", L"--seconds", L"2", file},
                60.0);
    ASSERT_TRUE(run.finished);
    if (!BuildWritesFlac()) {
        EXPECT_EQ(run.exitCode, 2u);
        EXPECT_EQ(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES) << "no file is made";
        GTEST_SKIP() << "this build's libsndfile writes no FLAC: refused before any file, as it should be";
    }
    EXPECT_EQ(run.exitCode, 0u) << run.out;
    SF_INFO info = {};
    SNDFILE* sound = sf_wchar_open(file.c_str(), SFM_READ, &info);
    ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
    EXPECT_EQ(info.frames, 2 * 48000);
    std::vector<std::int16_t> samples(static_cast<std::size_t>(info.frames * info.channels));
    EXPECT_EQ(sf_readf_short(sound, samples.data(), info.frames), info.frames);
    sf_close(sound);
    DeleteFileW(file.c_str());
    const auto check = ApiTest::CheckRamp(samples, 2, 48000);
    EXPECT_GT(check.frames, 48000u) << ApiTest::Describe(check);
    EXPECT_TRUE(check.faults.empty()) << ApiTest::Describe(check);
}
