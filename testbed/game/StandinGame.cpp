// A stand-in for the rally game, for the HUD's end-to-end tests and its demo.
// It owns a window of the game's class and title and keeps the game's memory
// map at the game's own addresses, driven by line commands on standard input:
//
//   primary block|ADDRESS    set the primary pointer slot (block: the input block)
//   fallback block|ADDRESS   set the fallback pointer slot
//   new-stage                the inputs move to the other input block, zeroed,
//                            and the primary slot points at it; the last
//                            block keeps its words, as a game's freed stage
//                            does
//   divisor REAL             the steering divisor as a real
//   divisor-word WORD        the steering divisor as a raw word
//   inputs S T B H C         steering, throttle, brake, handbrake, clutch as reals
//   words S T B H C          the same five as raw words
//   play FILE [TIMES]        drive through the keyframes of FILE, TIMES over
//   where                    where the memory lives
//   quit                     end
//
// Each command is answered with one line, "ok ..." or "error ...", once its
// writes are in memory, so a driver can wait on the answer. A drive file holds
// one keyframe a line, "MS S T B H C": the inputs at MS milliseconds from the
// start; between keyframes the inputs move linearly, written every 10 ms.
//
// Options: --class NAME and --title NAME change the window (to be another
// program's). What the tests ask about the HUD itself, the probe answers
// (testbed/probe).

#include <windows.h>

#include "Answer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* const GAME_WINDOW_CLASS = "D3D Window";
const char* const GAME_WINDOW_TITLE = "Pellmire Rally - DirectX9";

// The game's fixed addresses.
// Written out apart from gamelink/GameProcess.cpp on purpose: a wrong copy fails a test.
const uintptr_t PRIMARY_SLOT_ADDRESS = 0x7EAC48;
const uintptr_t FALLBACK_SLOT_ADDRESS = 0x7EA67C;
const uintptr_t STEERING_DIVISOR_ADDRESS = 0x72BA80;
// A slot points this far before the inputs' block, which holds the inputs at
// these offsets.
const uintptr_t TELEMETRY_BLOCK_OFFSET = 0x738;
const uintptr_t INPUT_OFFSETS[5] = {0x5C, 0x60, 0x64, 0x68, 0x6C};
const int INPUT_COUNT = 5;

// Under Wine the heap takes the addresses near 0x700000 before a program can
// ask for them, so the game's addresses are covered by this zeroed array in
// the program's own image, linked at 0x400000 with no relocation.
const size_t IMAGE_SPAN = 0x400000;
volatile uint8_t g_imageSpan[IMAGE_SPAN];
// What a slot holding "block" points at; the inputs sit past its offset.
// One per stage, the game taking turns between two.
const int STAGE_BLOCKS = 2;
volatile uint8_t g_stages[STAGE_BLOCKS][TELEMETRY_BLOCK_OFFSET + 0x70];
int g_stage = 0;

const DWORD DRIVE_STEP_MS = 10;
const int MAX_KEYFRAMES = 4096;

struct Keyframe {
    double atMs;
    float inputs[INPUT_COUNT];
};

struct GameWindow {
    const char* className;
    const char* title;
    HWND handle;
    HANDLE created;
};

GameWindow g_window = {GAME_WINDOW_CLASS, GAME_WINDOW_TITLE, NULL, NULL};
Keyframe g_keyframes[MAX_KEYFRAMES];

volatile uint32_t* WordAt(uintptr_t address) {
    const uintptr_t first = reinterpret_cast<uintptr_t>(g_imageSpan);
    if (address >= first && address + 4 <= first + IMAGE_SPAN) {
        return reinterpret_cast<volatile uint32_t*>(&g_imageSpan[address - first]);
    }
    return NULL;
}

volatile uint32_t* InputWord(int input) {
    return reinterpret_cast<volatile uint32_t*>(
        &g_stages[g_stage][TELEMETRY_BLOCK_OFFSET + INPUT_OFFSETS[input]]);
}

uint32_t WordOfReal(float value) {
    uint32_t word;
    std::memcpy(&word, &value, sizeof word);
    return word;
}

LRESULT CALLBACK GameWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// The window lives on a thread of its own, whose message loop keeps it
// answering while the main thread waits on standard input. It is never shown:
// the game draws nothing here, and a hidden window is still found by class and
// title.
DWORD WINAPI RunWindowThread(LPVOID) {
    HINSTANCE instance = GetModuleHandleA(NULL);
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = GameWndProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = g_window.className;
    RegisterClassA(&windowClass);
    g_window.handle =
        CreateWindowExA(0, g_window.className, g_window.title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                        CW_USEDEFAULT, 640, 480, NULL, NULL, instance, NULL);
    SetEvent(g_window.created);
    MSG message;
    while (GetMessageA(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}

bool ParseWord(const char* text, uint32_t* word) {
    char* end = NULL;
    const unsigned long value = std::strtoul(text, &end, 0);
    if (end == text || *end != '\0') {
        return false;
    }
    *word = static_cast<uint32_t>(value);
    return true;
}

bool ParseReal(const char* text, float* value) {
    char* end = NULL;
    *value = std::strtof(text, &end);
    return end != text && *end == '\0';
}

// Splits a line on blanks in place; returns the number of fields.
int SplitFields(char* line, char** fields, int most) {
    int count = 0;
    for (char* field = std::strtok(line, " \t\r\n"); field != NULL && count < most;
         field = std::strtok(NULL, " \t\r\n")) {
        fields[count++] = field;
    }
    return count;
}

uint32_t StageBlock() {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g_stages[g_stage]));
}

void SetSlot(uintptr_t slotAddress, const char* name, const char* value) {
    uint32_t content = 0;
    if (std::strcmp(value, "block") == 0) {
        content = StageBlock();
    } else if (!ParseWord(value, &content)) {
        Answer("error %s needs an address or \"block\"", name);
        return;
    }
    *WordAt(slotAddress) = content;
    Answer("ok %s 0x%08lX", name, static_cast<unsigned long>(content));
}

void SetInputs(char** values, int count, bool raw) {
    if (count != INPUT_COUNT) {
        Answer("error five inputs: steering throttle brake handbrake clutch");
        return;
    }
    uint32_t words[INPUT_COUNT];
    for (int i = 0; i < INPUT_COUNT; ++i) {
        float real = 0.0f;
        const bool parsed = raw ? ParseWord(values[i], &words[i]) : ParseReal(values[i], &real);
        if (!parsed) {
            Answer("error bad input \"%s\"", values[i]);
            return;
        }
        if (!raw) {
            words[i] = WordOfReal(real);
        }
    }
    for (int i = 0; i < INPUT_COUNT; ++i) {
        *InputWord(i) = words[i];
    }
    Answer("ok inputs %08lX %08lX %08lX %08lX %08lX", static_cast<unsigned long>(words[0]),
           static_cast<unsigned long>(words[1]), static_cast<unsigned long>(words[2]),
           static_cast<unsigned long>(words[3]), static_cast<unsigned long>(words[4]));
}

void SetDivisor(const char* value, bool raw) {
    uint32_t word = 0;
    float real = 0.0f;
    if (raw ? !ParseWord(value, &word) : !ParseReal(value, &real)) {
        Answer("error bad divisor \"%s\"", value);
        return;
    }
    if (!raw) {
        word = WordOfReal(real);
    }
    *WordAt(STEERING_DIVISOR_ADDRESS) = word;
    Answer("ok divisor %08lX", static_cast<unsigned long>(word));
}

// Reads a drive file's keyframes; the count, or -1 with the bad line number
// in *badLine.
int LoadKeyframes(const char* path, int* badLine) {
    FILE* file = std::fopen(path, "r");
    *badLine = 0;
    if (file == NULL) {
        return -1;
    }
    int count = 0;
    char line[256];
    int lineNumber = 0;
    while (std::fgets(line, sizeof line, file) != NULL) {
        ++lineNumber;
        char* fields[INPUT_COUNT + 1];
        const char* comment = std::strchr(line, '#');
        if (comment != NULL) {
            line[comment - line] = '\0';
        }
        const int fieldCount = SplitFields(line, fields, INPUT_COUNT + 1);
        if (fieldCount == 0) {
            continue;
        }
        Keyframe& key = g_keyframes[count];
        bool good = fieldCount == INPUT_COUNT + 1 && count < MAX_KEYFRAMES;
        float atMs = 0.0f;
        good = good && ParseReal(fields[0], &atMs) &&
               (count == 0 || atMs >= g_keyframes[count - 1].atMs);
        for (int i = 0; good && i < INPUT_COUNT; ++i) {
            good = ParseReal(fields[i + 1], &key.inputs[i]);
        }
        if (!good) {
            *badLine = lineNumber;
            std::fclose(file);
            return -1;
        }
        key.atMs = atMs;
        ++count;
    }
    std::fclose(file);
    return count;
}

void WriteInterpolated(int count, double nowMs) {
    int next = 0;
    while (next < count && g_keyframes[next].atMs <= nowMs) {
        ++next;
    }
    const Keyframe& before = g_keyframes[next == 0 ? 0 : next - 1];
    const Keyframe& after = g_keyframes[next == count ? count - 1 : next];
    const double span = after.atMs - before.atMs;
    const double share = span > 0.0 ? (nowMs - before.atMs) / span : 0.0;
    for (int i = 0; i < INPUT_COUNT; ++i) {
        const double value = before.inputs[i] + (after.inputs[i] - before.inputs[i]) * share;
        *InputWord(i) = WordOfReal(static_cast<float>(value));
    }
}

void PlayDrive(const char* path, const char* times) {
    int badLine = 0;
    const int count = LoadKeyframes(path, &badLine);
    if (count <= 0) {
        Answer("error cannot play \"%s\" (line %d)", path, badLine);
        return;
    }
    uint32_t repeats = 1;
    if (times != NULL && (!ParseWord(times, &repeats) || repeats == 0)) {
        Answer("error bad repeat count \"%s\"", times);
        return;
    }
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const double lengthMs = g_keyframes[count - 1].atMs;
    for (uint32_t round = 0; round < repeats; ++round) {
        LARGE_INTEGER start;
        QueryPerformanceCounter(&start);
        double nowMs = 0.0;
        do {
            LARGE_INTEGER now;
            QueryPerformanceCounter(&now);
            nowMs = 1000.0 * static_cast<double>(now.QuadPart - start.QuadPart) /
                    static_cast<double>(frequency.QuadPart);
            WriteInterpolated(count, nowMs);
            Sleep(DRIVE_STEP_MS);
        } while (nowMs < lengthMs);
    }
    Answer("ok played %d keyframes %lu times", count, static_cast<unsigned long>(repeats));
}

void StartNewStage() {
    g_stage = (g_stage + 1) % STAGE_BLOCKS;
    for (int i = 0; i < INPUT_COUNT; ++i) {
        *InputWord(i) = 0;
    }
    *WordAt(PRIMARY_SLOT_ADDRESS) = StageBlock();
    Answer("ok new-stage block 0x%08lX", static_cast<unsigned long>(StageBlock()));
}

// One command; false when it was the last.
bool RunCommand(char* line) {
    char* fields[8];
    const int count = SplitFields(line, fields, 8);
    if (count == 0) {
        return true;
    }
    const char* command = fields[0];
    if (std::strcmp(command, "quit") == 0) {
        Answer("ok quit");
        return false;
    }
    if (std::strcmp(command, "primary") == 0 && count == 2) {
        SetSlot(PRIMARY_SLOT_ADDRESS, "primary", fields[1]);
    } else if (std::strcmp(command, "fallback") == 0 && count == 2) {
        SetSlot(FALLBACK_SLOT_ADDRESS, "fallback", fields[1]);
    } else if (std::strcmp(command, "new-stage") == 0 && count == 1) {
        StartNewStage();
    } else if (std::strcmp(command, "divisor") == 0 && count == 2) {
        SetDivisor(fields[1], false);
    } else if (std::strcmp(command, "divisor-word") == 0 && count == 2) {
        SetDivisor(fields[1], true);
    } else if (std::strcmp(command, "inputs") == 0) {
        SetInputs(fields + 1, count - 1, false);
    } else if (std::strcmp(command, "words") == 0) {
        SetInputs(fields + 1, count - 1, true);
    } else if (std::strcmp(command, "play") == 0 && (count == 2 || count == 3)) {
        PlayDrive(fields[1], count == 3 ? fields[2] : NULL);
    } else if (std::strcmp(command, "where") == 0) {
        Answer("ok image 0x%08lX block 0x%08lX pid %lu",
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(g_imageSpan)),
               static_cast<unsigned long>(StageBlock()),
               static_cast<unsigned long>(GetCurrentProcessId()));
    } else {
        Answer("error unknown command \"%s\"", command);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--class") == 0 && i + 1 < argc) {
            g_window.className = argv[++i];
        } else if (std::strcmp(argv[i], "--title") == 0 && i + 1 < argc) {
            g_window.title = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--class NAME] [--title TEXT]\n", argv[0]);
            return 2;
        }
    }

    // An image loaded anywhere but its base would not hold the game's addresses.
    const uintptr_t addresses[3] = {PRIMARY_SLOT_ADDRESS, FALLBACK_SLOT_ADDRESS,
                                    STEERING_DIVISOR_ADDRESS};
    for (uintptr_t address : addresses) {
        if (WordAt(address) == NULL) {
            Answer("error 0x%08lX is outside the image (0x%08lX)",
                   static_cast<unsigned long>(address),
                   static_cast<unsigned long>(reinterpret_cast<uintptr_t>(g_imageSpan)));
            return 1;
        }
    }
    // A divisor of 1 makes a steering real of 1.27 per percent.
    *WordAt(STEERING_DIVISOR_ADDRESS) = WordOfReal(1.0f);

    g_window.created = CreateEventA(NULL, TRUE, FALSE, NULL);
    CreateThread(NULL, 0, RunWindowThread, NULL, 0, NULL);
    WaitForSingleObject(g_window.created, INFINITE);
    if (g_window.handle == NULL) {
        Answer("error no window");
        return 1;
    }
    Answer("ready pid %lu", static_cast<unsigned long>(GetCurrentProcessId()));

    char line[512];
    while (std::fgets(line, sizeof line, stdin) != NULL && RunCommand(line)) {
    }
    return 0;
}
