// The multimedia scheduling service: a thread that processes audio joins a
// task class, and the system favours it over ordinary threads while it
// belongs to it.
#pragma once

#include "wintypes.h"

// Not one of the task classes the system knows.
#define ERROR_INVALID_TASK_NAME 1550L
// The task index passed in names no running task.
#define ERROR_INVALID_TASK_INDEX 1551L

// Makes the calling thread a member of the task class `TaskName` ("Audio",
// "Pro Audio", "Capture", ...). `TaskIndex` is 0 for a new task and receives
// the task's index. Returns the handle AvRevertMmThreadCharacteristics takes,
// or null with the reason in GetLastError.
HANDLE WINAPI AvSetMmThreadCharacteristicsW(LPCWSTR TaskName, LPDWORD TaskIndex);

// Takes the calling thread out of the task class it joined.
BOOL WINAPI AvRevertMmThreadCharacteristics(HANDLE AvrtHandle);
