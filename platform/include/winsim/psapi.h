// Process status: the modules of a process and their names.
#pragma once

#include "wintypes.h"

// Lists the process's module handles, the executable's first. *lpcbNeeded
// receives the bytes the whole list takes.
BOOL WINAPI EnumProcessModules(HANDLE hProcess, HMODULE* lphModule, DWORD cb, LPDWORD lpcbNeeded);
// The module's file name without its path (hModule NULL: the executable).
// Returns the characters copied without the terminator; 0 on failure.
DWORD WINAPI GetModuleBaseNameW(HANDLE hProcess, HMODULE hModule, LPWSTR lpBaseName, DWORD nSize);
