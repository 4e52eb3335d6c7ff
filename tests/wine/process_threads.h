#pragma once
// The threads of this process, as the Wine test programs look at them: to count them, to find
// Direct3D's command thread, to print their stacks.
#include <windows.h>

#include <string>
#include <vector>

// This process's threads, from a snapshot of the system's.
std::vector<DWORD> ThreadsOfThisProcess();

// The description a thread set for itself (Wine's own threads and Direct3D's command thread
// do), empty where there is none. `thread` needs THREAD_QUERY_LIMITED_INFORMATION.
std::string ThreadDescription(HANDLE thread);
