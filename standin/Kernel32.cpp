#include <windows.h>

#include "standin/CallLog.h"

#include "Resets.h"

#include <string>

void WINAPI Sleep(DWORD milliseconds) {
    standin::RecordCall("Sleep(" + std::to_string(milliseconds) + ")");
    standin::AdvanceClock(milliseconds);
}

BOOL WINAPI CloseHandle(HANDLE object) {
    standin::RecordCall("CloseHandle(" + std::to_string(reinterpret_cast<uintptr_t>(object)) +
                        ")");
    return TRUE;
}

namespace standin {
void ResetSystemWorld() {}
} // namespace standin
