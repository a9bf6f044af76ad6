#pragma once

// Scripting the host platform's KERNEL32 and USER32 world from tests: windows,
// processes and their memory, the handle table and the message queue.
// (Contract between the host platform's parts; the implementation lives in
// Kernel32.cpp and User32.cpp.)
//
// Calls are logged as "Name(arguments) -> result", handles and addresses in
// hex ("0x104"), a null handle as NULL, messages by name ("WM_CLOSE").
// Sleep(ms) and CloseHandle(handle) are logged without a result, SetRect not
// at all. A call that sends messages is logged when it returns, after the
// calls its window procedure made.

#include <windows.h>

#include <string>
#include <vector>

namespace hostplatform {

// Processes. A process's memory is a sparse map of 32-bit words; a read of
// an address that holds no word fails, as unmapped memory does. A read is
// answered only when it is of whole words (a multiple of 4 bytes) and every
// word it covers was given to SetWord and does not fail. Processes are
// numbered from 100 in steps of 4 and grant every right until told otherwise.
DWORD AddProcess();
void SetWord(DWORD processId, DWORD address, DWORD word);
// The word at `address` becomes `word` at the host platform's time `atMs` and stays so:
// the game writing it, say when a stage has loaded.
void SetWordFrom(DWORD processId, DWORD address, DWORD word, unsigned long long atMs);
void FailReadsAt(DWORD processId, DWORD address);
// Reads of every address of the process answer again (process end aside).
void ClearReadFailures(DWORD processId);
// From the host platform's time `atMs` on (see Now()), every read of the process fails,
// OpenProcess refuses it and its windows are gone, as after the game exits.
void EndProcess(DWORD processId, unsigned long long atMs);
// OpenProcess succeeds only when every right asked for is among these.
void SetGrantedAccess(DWORD processId, DWORD accessMask);
// False once the process has ended (and for an id never handed out).
bool ProcessRunning(DWORD processId);

// Top-level windows of other programs, as FindWindowA sees them. FindWindowA
// compares class and title without regard to case, as Windows does, and of
// several matches answers the one added last (the top of the Z order).
HWND AddWindow(const std::string& className, const std::string& title, DWORD ownerProcessId);
void RemoveWindow(HWND window);

// The handle table. Handle values are never reused, so a double close is
// always noticed. A double close, a close of a handle never handed out, or a
// read through a handle that is not open is recorded as an error.
int OpenHandleCount();
std::vector<std::string> HandleErrors();

// The program's own windows (those from CreateWindowExA), in creation order,
// destroyed ones included; and what became of one.
std::vector<HWND> ProgramWindows();
bool WindowExists(HWND window);
bool WindowVisible(HWND window);
bool WindowTopMost(HWND window);

// The window size minus its frame at the system's DPI, as GetClientRect
// answers and the back buffer takes it, never below 0: a border of 4 pixels
// on each side and, at 96 DPI, a caption of 23, so 340x200 gives 332x169.
// The caption grows with the DPI, rounded to the nearest pixel (35 at 144,
// 46 at 192, 69 at 288); the borders stay. Any style gets that frame.
// False for a window that does not exist.
bool ClientSize(HWND window, int* width, int* height);
// The window's outer rectangle on the screen, frame included.
bool WindowPlace(HWND window, RECT* place);

// The DPI the system draws the program's frames at, 96 until set: Wine 8
// draws them at its LogPixels; Windows, and Wine 10, draw a DPI-unaware
// program at 96 and scale its window whole, so it sees 96 there.
void SetSystemDpi(UINT dpi);
// USER32 as on Windows 7 and 8: GetProcAddress finds no
// AdjustWindowRectExForDpi. Until then it is found, and computes the frame
// at the DPI it is given, whatever the system's.
void DropDpiFunctions();

// After `passes` PeekMessageA calls have found the queue empty, the next one
// finds WM_CLOSE for the first top-level window of the program.
void CloseWindowAfterIdlePasses(int passes);

// Activation. One window of the desktop is the foreground, active window:
// the script sets it (the game's, say), and from then on it moves only as
// Windows moves it, each move to a program window sending it WM_ACTIVATE:
// - ShowWindow with a command that activates (SW_SHOWNORMAL, SW_SHOW,
//   SW_SHOWDEFAULT, SW_SHOWMAXIMIZED, SW_SHOWMINIMIZED, SW_RESTORE), even of
//   a WS_EX_NOACTIVATE window, since the style only keeps the system and the
//   user from activating it;
// - SetWindowPos without SWP_NOACTIVATE, shown or hidden;
// - SetForegroundWindow, SetActiveWindow and SetFocus;
// - a click (below) that the window's answer to WM_MOUSEACTIVATE does not
//   refuse. Windows itself would keep a WS_EX_NOACTIVATE window inactive on
//   a click; a Wine need not, so here, to be safe, only the answer
//   MA_NOACTIVATE or MA_NOACTIVATEANDEAT holds the click off;
// - with FocusNewWindows(true), the window manager of an X desktop that
//   focuses every window as it is first shown, unless the window takes no
//   input (WS_EX_NOACTIVATE, which Wine tells the window manager).
// A destroyed foreground window leaves no window in the foreground.
void SetForeground(HWND window);
HWND ForegroundWindow();
// Every window made foreground since the world was reset, in order, save by
// SetForeground.
std::vector<HWND> Activations();
void FocusNewWindows(bool focus);

// After `passes` PeekMessageA calls since the world was reset have found the
// queue empty, the next one brings a left click on the program's first
// window at `hitArea`: HTCLIENT (its body) or HTCLOSE (its close button).
// The click sends WM_MOUSEACTIVATE (the window, the area and WM_LBUTTONDOWN)
// and, unless the answer eats it, queues WM_LBUTTONDOWN, or for the close
// button WM_NCLBUTTONDOWN, whose default handling closes the window through
// WM_SYSCOMMAND SC_CLOSE and WM_CLOSE. Clicks come in the order scripted.
void ClickWindowAfterIdlePasses(int passes, int hitArea);

// A shown top-level window is on the taskbar unless it is a tool window or
// takes no activation; WS_EX_APPWINDOW keeps it there either way.
bool WindowOnTaskbar(HWND window);

} // namespace hostplatform
