// The host platform's KERNEL32: processes with sparse word memory, a handle table
// that notices misuse, the handles of the program and of USER32 with what
// USER32 exports by name, and a clock that Sleep advances.

#include <windows.h>

#include "hostplatform/CallLog.h"
#include "hostplatform/World.h"

#include "Resets.h"
#include "SystemWorld.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// Where a 32-bit Windows program is normally loaded, and USER32 beside it.
const uintptr_t MODULE_HANDLE = 0x400000;
const uintptr_t USER32_HANDLE = 0x77D10000;
const char USER32_NAME[] = "user32.dll";
const DWORD FIRST_PROCESS_ID = 100;
const DWORD PROCESS_ID_STEP = 4;
const uintptr_t FIRST_HANDLE = 0x100;
const uintptr_t HANDLE_STEP = 4;
const DWORD ALL_RIGHTS = 0xFFFFFFFF;
const SIZE_T WORD_SIZE = 4;

struct LaterWord {
    DWORD address;
    DWORD word;
    unsigned long long atMs;
};

struct Process {
    DWORD grantedAccess = ALL_RIGHTS;
    std::map<DWORD, DWORD> words;
    std::vector<LaterWord> laterWords; // by time, earliest first
    std::set<DWORD> failingAddresses;
    bool ends = false;
    unsigned long long endsAtMs = 0;
};

struct HandleEntry {
    DWORD processId;
    DWORD access;
    bool open;
};

std::map<DWORD, Process> g_processes;
std::map<uintptr_t, HandleEntry> g_handles;
std::vector<std::string> g_handleErrors;
DWORD g_nextProcessId = FIRST_PROCESS_ID;
uintptr_t g_nextHandle = FIRST_HANDLE;

Process& ScriptedProcess(DWORD processId) {
    auto found = g_processes.find(processId);
    if (found == g_processes.end()) {
        throw std::invalid_argument("no host-platform process " + std::to_string(processId));
    }
    return found->second;
}

bool HasEnded(const Process& process) {
    return process.ends && hostplatform::Now() >= process.endsAtMs;
}

void ApplyDueWords(Process& process) {
    auto due = process.laterWords.begin();
    while (due != process.laterWords.end() && due->atMs <= hostplatform::Now()) {
        process.words[due->address] = due->word;
        ++due;
    }
    process.laterWords.erase(process.laterWords.begin(), due);
}

HandleEntry* OpenEntry(HANDLE handle) {
    auto found = g_handles.find(reinterpret_cast<uintptr_t>(handle));
    if (found == g_handles.end() || !found->second.open) {
        return nullptr;
    }
    return &found->second;
}

// The words a read of whole words answers, or false when the read must fail:
// every word it covers must be there and readable.
bool ReadWords(HANDLE handle, uintptr_t address, SIZE_T size, std::vector<DWORD>* words) {
    const HandleEntry* entry = OpenEntry(handle);
    if (entry == nullptr) {
        g_handleErrors.push_back("ReadProcessMemory through " + hostplatform::HandleText(handle) +
                                 ", which is not an open handle");
        return false;
    }
    if ((entry->access & PROCESS_VM_READ) == 0) {
        return false;
    }
    Process& process = g_processes.at(entry->processId);
    ApplyDueWords(process);
    if (HasEnded(process) || size == 0 || size % WORD_SIZE != 0 ||
        address + size - 1 > UINT32_MAX) {
        return false;
    }
    for (uintptr_t at = address; at < address + size; at += WORD_SIZE) {
        const DWORD wordAddress = static_cast<DWORD>(at);
        auto found = process.words.find(wordAddress);
        if (found == process.words.end() || process.failingAddresses.count(wordAddress) != 0) {
            return false;
        }
        words->push_back(found->second);
    }
    return true;
}

} // namespace

HANDLE WINAPI OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId) {
    HANDLE handle = nullptr;
    auto found = g_processes.find(processId);
    if (found != g_processes.end() && !HasEnded(found->second) &&
        (desiredAccess & ~found->second.grantedAccess) == 0) {
        const uintptr_t value = g_nextHandle;
        g_nextHandle += HANDLE_STEP;
        g_handles[value] = HandleEntry{processId, desiredAccess, true};
        handle = reinterpret_cast<HANDLE>(value);
    }
    hostplatform::RecordCall("OpenProcess(" + hostplatform::Hex(desiredAccess) + ", " +
                             std::to_string(inheritHandle) + ", " + std::to_string(processId) +
                             ") -> " + hostplatform::HandleText(handle));
    return handle;
}

BOOL WINAPI ReadProcessMemory(HANDLE process, LPCVOID baseAddress, LPVOID buffer, SIZE_T size,
                              SIZE_T* bytesRead) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(baseAddress);
    std::vector<DWORD> words;
    const bool read = ReadWords(process, address, size, &words);
    if (read) {
        std::memcpy(buffer, words.data(), size);
    }
    if (bytesRead != nullptr) {
        *bytesRead = read ? size : 0;
    }
    hostplatform::RecordCall("ReadProcessMemory(" + hostplatform::HandleText(process) + ", " +
                             hostplatform::Hex(address) + ", " + std::to_string(size) + ") -> " +
                             std::to_string(read ? 1 : 0));
    return read ? TRUE : FALSE;
}

BOOL WINAPI CloseHandle(HANDLE object) {
    hostplatform::RecordCall("CloseHandle(" + hostplatform::HandleText(object) + ")");
    auto found = g_handles.find(reinterpret_cast<uintptr_t>(object));
    if (found == g_handles.end()) {
        g_handleErrors.push_back("CloseHandle(" + hostplatform::HandleText(object) +
                                 "): never handed out");
        return FALSE;
    }
    if (!found->second.open) {
        g_handleErrors.push_back("CloseHandle(" + hostplatform::HandleText(object) +
                                 "): already closed");
        return FALSE;
    }
    found->second.open = false;
    return TRUE;
}

void WINAPI Sleep(DWORD milliseconds) {
    hostplatform::RecordCall("Sleep(" + std::to_string(milliseconds) + ")");
    hostplatform::AdvanceClock(milliseconds);
}

// The program itself and USER32 are loaded, nothing else.
HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName) {
    HMODULE module = nullptr;
    if (moduleName == nullptr) {
        module = reinterpret_cast<HMODULE>(MODULE_HANDLE);
    } else if (strcasecmp(moduleName, USER32_NAME) == 0) {
        module = reinterpret_cast<HMODULE>(USER32_HANDLE);
    }
    hostplatform::RecordCall(
        std::string("GetModuleHandleA(") +
        (moduleName == nullptr ? "NULL" : "\"" + std::string(moduleName) + "\"") + ") -> " +
        hostplatform::HandleText(module));
    return module;
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName) {
    const FARPROC found = module == reinterpret_cast<HMODULE>(USER32_HANDLE) && procName != nullptr
                              ? hostplatform::User32Export(procName)
                              : nullptr;
    // A function's address differs from build to build; the log names what was found.
    hostplatform::RecordCall("GetProcAddress(" + hostplatform::HandleText(module) + ", " +
                             (procName == nullptr ? "NULL" : "\"" + std::string(procName) + "\"") +
                             ") -> " + (found == nullptr ? "NULL" : "found"));
    return found;
}

namespace hostplatform {

DWORD AddProcess() {
    const DWORD processId = g_nextProcessId;
    g_nextProcessId += PROCESS_ID_STEP;
    g_processes[processId] = Process{};
    return processId;
}

void SetWord(DWORD processId, DWORD address, DWORD word) {
    ScriptedProcess(processId).words[address] = word;
}

void SetWordFrom(DWORD processId, DWORD address, DWORD word, unsigned long long atMs) {
    std::vector<LaterWord>& later = ScriptedProcess(processId).laterWords;
    const LaterWord entry{address, word, atMs};
    later.insert(
        std::upper_bound(later.begin(), later.end(), entry,
                         [](const LaterWord& a, const LaterWord& b) { return a.atMs < b.atMs; }),
        entry);
}

void FailReadsAt(DWORD processId, DWORD address) {
    ScriptedProcess(processId).failingAddresses.insert(address);
}

void ClearReadFailures(DWORD processId) {
    ScriptedProcess(processId).failingAddresses.clear();
}

void EndProcess(DWORD processId, unsigned long long atMs) {
    Process& process = ScriptedProcess(processId);
    process.ends = true;
    process.endsAtMs = atMs;
}

void SetGrantedAccess(DWORD processId, DWORD accessMask) {
    ScriptedProcess(processId).grantedAccess = accessMask;
}

bool ProcessRunning(DWORD processId) {
    auto found = g_processes.find(processId);
    return found != g_processes.end() && !HasEnded(found->second);
}

bool ProcessHasEnded(DWORD processId) {
    auto found = g_processes.find(processId);
    return found != g_processes.end() && HasEnded(found->second);
}

int OpenHandleCount() {
    return static_cast<int>(std::count_if(g_handles.begin(), g_handles.end(),
                                          [](const auto& entry) { return entry.second.open; }));
}

std::vector<std::string> HandleErrors() {
    return g_handleErrors;
}

void ResetKernelWorld() {
    g_processes.clear();
    g_handles.clear();
    g_handleErrors.clear();
    g_nextProcessId = FIRST_PROCESS_ID;
    g_nextHandle = FIRST_HANDLE;
}

} // namespace hostplatform
