#pragma once

// What the host platform's KERNEL32 and USER32 halves need from each other and
// from the call log's clock.

#include <windows.h>

#include "LogText.h"

namespace hostplatform {

// A process from AddProcess that has ended by now; windows of such a process
// are gone. Windows of ids never handed out (0 among them) stay.
bool ProcessHasEnded(DWORD processId);

// USER32's function of that name, as GetProcAddress finds it; NULL for one
// this USER32 does not have.
FARPROC User32Export(LPCSTR name);

// Sleep's way of moving the clock that Now() reads.
void AdvanceClock(unsigned long long milliseconds);

} // namespace hostplatform
