// The simulated machine's system side: OS version, the running process and
// the other processes it can see, system message texts, and read-backs of
// what the library did with threads, COM and memory. Reset() restores the
// defaults: Windows 10 (10.0.19045, NT platform), this process's real id
// under the name "sonara-host.exe", the default message texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace WinSim {

// The version GetVersionExW and VerifyVersionInfoW report. platformId 2 is
// the NT family, 1 the old consumer family.
void SetOsVersion(unsigned major, unsigned minor, unsigned build, unsigned platformId = 2, unsigned servicePack = 0);

// The running process as GetCurrentProcessId, OpenProcess and
// GetModuleBaseNameW see it.
void SetProcess(std::uint32_t pid, const std::wstring& exeName);
std::uint32_t CurrentProcessId();
// Another process of the machine, which OpenProcess can open and whose
// executable name GetModuleBaseNameW reads. Adding a known id renames it.
void AddProcess(std::uint32_t pid, const std::wstring& exeName);
void RemoveProcess(std::uint32_t pid);

// The text FormatMessageW returns for a code (an HRESULT or a system error
// number). A text normally ends in "\r\n", as the system's do.
void SetMessageText(std::uint32_t code, const std::wstring& text);
void RemoveMessageText(std::uint32_t code);

// The priority last set on a thread by its id (THREAD_PRIORITY_* values);
// nothing when it was never set.
std::optional<int> ThreadPriority(std::uint32_t threadId);
// Threads started by CreateThread whose routine has not returned yet
// (suspended ones included).
int RunningThreads();

// The multimedia task class a thread joined (AvSetMmThreadCharacteristicsW)
// and has not left yet; nothing when it is in none.
std::optional<std::wstring> MmThreadTask(std::uint32_t threadId);
// Threads in a task class now.
int MmThreadMembers();

// How many times the calling thread is in COM (successful CoInitializeEx
// calls not yet balanced by CoUninitialize).
int ComEntryCount();

// Blocks from GlobalAlloc / LocalAlloc and from CoTaskMemAlloc /
// CoTaskMemRealloc that are not freed yet. Reset() frees leftover global
// blocks and sets both counts to zero.
int LiveGlobalBlocks();
int LiveTaskMemBlocks();

// Handles of events, semaphores, threads and processes not yet closed.
int OpenHandles();

} // namespace WinSim
