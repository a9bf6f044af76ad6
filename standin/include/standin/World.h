#pragma once

// Scripting the stand-in KERNEL32 and USER32 world from tests: windows,
// processes and their memory, the handle table and the message queue.
// (Contract between the stand-in's parts; the implementation lives in
// standin/Kernel32.cpp and standin/User32.cpp.)

#include <windows.h>

#include <string>
#include <vector>

namespace standin {

// Processes. A process's memory is a sparse map of 32-bit words; a read of
// an address that holds no word fails, as unmapped memory does.
DWORD AddProcess();
void SetWord(DWORD processId, DWORD address, DWORD word);
void FailReadsAt(DWORD processId, DWORD address);
// From stand-in time `atMs` on (see Now()), every read of the process fails
// and its windows are gone, as after the game exits.
void EndProcess(DWORD processId, unsigned long long atMs);
// OpenProcess succeeds only when every right asked for is among these.
void SetGrantedAccess(DWORD processId, DWORD accessMask);

// Top-level windows of other programs, as FindWindowA sees them.
HWND AddWindow(const std::string& className, const std::string& title, DWORD ownerProcessId);
void RemoveWindow(HWND window);

// The handle table. A double close, or a close of a handle never handed
// out, is recorded as an error.
int OpenHandleCount();
std::vector<std::string> HandleErrors();

// The window size minus a fixed frame and caption, as the back buffer takes it.
bool ClientSize(HWND window, int* width, int* height);

// After `passes` PeekMessageA calls have found the queue empty, the next one
// finds WM_CLOSE for the first top-level window of the program.
void CloseWindowAfterIdlePasses(int passes);

} // namespace standin
