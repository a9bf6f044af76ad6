#pragma once

// What the stand-in's KERNEL32 and USER32 halves need from each other.

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace standin {

// A process from AddProcess that has ended by now; windows of such a process
// are gone. Windows of ids never handed out (0 among them) stay.
bool ProcessHasEnded(DWORD processId);

void ResetKernelWorld();
void ResetWindowWorld();

inline std::string Hex(uintptr_t value) {
    char text[2 + 2 * sizeof value + 1];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

inline std::string HandleText(const void* handle) {
    return handle == nullptr ? "NULL" : Hex(reinterpret_cast<uintptr_t>(handle));
}

} // namespace standin
