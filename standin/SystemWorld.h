#pragma once

// What the stand-in's KERNEL32 and USER32 halves need from each other.

#include <windows.h>

#include "LogText.h"

namespace standin {

// A process from AddProcess that has ended by now; windows of such a process
// are gone. Windows of ids never handed out (0 among them) stay.
bool ProcessHasEnded(DWORD processId);

void ResetKernelWorld();
void ResetWindowWorld();

} // namespace standin
