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
//   stalls                   (frame loop) the gaps since the last "stalls", then
//                            start counting again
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
//
// --show shows the window, its client area 1280x720 in upright bars of
// eight colours, for a
// compositor that shows one window at a time (gamescope) to have a game's
// picture to show. --windowed makes that client area half as wide and half
// as high, a window that leaves the screen uncovered: Wine 10 clips the
// cursor to a window that covers its screen, and in a headless gamescope the
// thread of such a window keeps clipping and resetting the clip and reads no
// X event, keys included. gamescope scales the smaller window to its output.
// --borderless shows it instead as most drivers run the game, borderless full
// screen: a WS_POPUP window at the display's corner, as large as the display
// (Wine asks the window manager to show it full screen).
//
// --frame-loop makes the main thread run as a game's does: it owns the window
// and spins from frame to frame reading the clock, with the message pump
// between frames, while a thread of its own takes the commands. Each gap of
// 20 us or more between two clock reads outside the pump is the main thread
// standing still (another program's ReadProcessMemory stops it under older
// Wine); "stalls" answers with their histogram.
//
// --events FILE writes down, a line each as it happens, what the game is told
// of its activation and which keys reach it, for the tests of where a
// player's keys go:
//   activate N          WM_ACTIVATE (N: 0 deactivated, 1 activated, 2 by a click)
//   activate-app N      WM_ACTIVATEAPP (N: 1 its program became active, 0 not)
//   set-focus, kill-focus
//   key-down VK         WM_KEYDOWN to its window
//   key VK foreground HWND game|other "TITLE"
//                       a key press seen by a low-level keyboard hook in
//                       the game's session, whichever window it goes to,
//                       with Wine's foreground window at that moment

#include <windows.h>

#include "Answer.h"

#include <cstdarg>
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
    bool shown;
    bool windowed;
    bool borderless;
};

GameWindow g_window = {GAME_WINDOW_CLASS, GAME_WINDOW_TITLE, NULL, NULL, false, false, false};

// The --events log; NULL without it. Written from the window's thread alone:
// its procedure and the keyboard hook both run there.
FILE* g_events = NULL;
HHOOK g_keyboardHook = NULL;

void LogEvent(const char* format, ...) {
    if (g_events == NULL) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    WriteLine(g_events, format, arguments);
    va_end(arguments);
}

// Each key press of the session, with the window Wine would give it to.
LRESULT CALLBACK KeyboardHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION && (wParam == WM_KEYDOWN || wParam == WM_SYSKEYDOWN)) {
        const KBDLLHOOKSTRUCT* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
        HWND foreground = GetForegroundWindow();
        char title[128] = "";
        if (foreground != NULL) {
            GetWindowTextA(foreground, title, sizeof title);
        }
        LogEvent("key %lu foreground 0x%08lX %s \"%s\"", static_cast<unsigned long>(key->vkCode),
                 static_cast<unsigned long>(reinterpret_cast<uintptr_t>(foreground)),
                 foreground != NULL && foreground == g_window.handle ? "game" : "other", title);
    }
    return CallNextHookEx(g_keyboardHook, code, wParam, lParam);
}

void LogWindowMessage(UINT message, WPARAM wParam) {
    switch (message) {
    case WM_ACTIVATE:
        LogEvent("activate %u", static_cast<unsigned>(LOWORD(wParam)));
        break;
    case WM_ACTIVATEAPP:
        LogEvent("activate-app %d", wParam != 0 ? 1 : 0);
        break;
    case WM_SETFOCUS:
        LogEvent("set-focus");
        break;
    case WM_KILLFOCUS:
        LogEvent("kill-focus");
        break;
    case WM_KEYDOWN:
        LogEvent("key-down %u", static_cast<unsigned>(wParam));
        break;
    }
}

// The shown window's picture, left to right, as 0xRRGGBB.
const COLORREF PICTURE_BARS[] = {0xC03020, 0x20A040, 0x2040C0, 0xE0C020,
                                 0x20C0C0, 0xC020C0, 0xF0F0F0, 0x404040};
const int PICTURE_BAR_COUNT = sizeof PICTURE_BARS / sizeof PICTURE_BARS[0];
const int SHOWN_WIDTH = 1280;
const int SHOWN_HEIGHT = 720;

void PaintPicture(HWND window) {
    PAINTSTRUCT paint;
    HDC context = BeginPaint(window, &paint);
    RECT client;
    GetClientRect(window, &client);
    for (int bar = 0; bar < PICTURE_BAR_COUNT; ++bar) {
        const COLORREF rgb = PICTURE_BARS[bar];
        HBRUSH brush = CreateSolidBrush(RGB(rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF));
        RECT part = {client.right * bar / PICTURE_BAR_COUNT, 0,
                     client.right * (bar + 1) / PICTURE_BAR_COUNT, client.bottom};
        FillRect(context, &part, brush);
        DeleteObject(brush);
    }
    EndPaint(window, &paint);
}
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
    LogWindowMessage(message, wParam);
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    if (message == WM_PAINT && g_window.shown) {
        PaintPicture(window);
        return 0;
    }
    // A resize repaints all of it, so the bars follow the width.
    if (message == WM_SIZE && g_window.shown) {
        InvalidateRect(window, NULL, FALSE);
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// The window is not shown unless asked (--show): a hidden window is still
// found by class and title. Its messages go to the thread that makes it.
HWND CreateGameWindow() {
    HINSTANCE instance = GetModuleHandleA(NULL);
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = GameWndProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = g_window.className;
    RegisterClassA(&windowClass);
    // Shown, its picture is as large as the output the tests give gamescope,
    // so that nothing of the output is left black (windowed, half as large
    // each way, and gamescope scales it up).
    RECT outer = {0, 0, 640, 480};
    DWORD style = WS_OVERLAPPEDWINDOW;
    int left = CW_USEDEFAULT;
    int top = CW_USEDEFAULT;
    if (g_window.borderless) {
        style = WS_POPUP;
        left = 0;
        top = 0;
        outer.right = GetSystemMetrics(SM_CXSCREEN);
        outer.bottom = GetSystemMetrics(SM_CYSCREEN);
    } else if (g_window.shown) {
        const int divisor = g_window.windowed ? 2 : 1;
        RECT client = {0, 0, SHOWN_WIDTH / divisor, SHOWN_HEIGHT / divisor};
        AdjustWindowRect(&client, style, FALSE);
        outer = client;
    }
    HWND window = CreateWindowExA(0, g_window.className, g_window.title, style, left, top,
                                  outer.right - outer.left, outer.bottom - outer.top, NULL, NULL,
                                  instance, NULL);
    // The hook's calls come to this thread's message loop, as the window's do.
    if (window != NULL && g_events != NULL) {
        g_keyboardHook = SetWindowsHookExA(WH_KEYBOARD_LL, KeyboardHook, instance, 0);
    }
    if (window != NULL && g_window.shown) {
        ShowWindow(window, SW_SHOWNORMAL);
        UpdateWindow(window);
    }
    return window;
}

// Without the frame loop the window lives on a thread of its own, whose
// message loop keeps it answering while the main thread waits on standard
// input.
DWORD WINAPI RunWindowThread(LPVOID) {
    g_window.handle = CreateGameWindow();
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

// The frame loop. A gap shorter than this is the loop's own pace: a clock
// read takes well under a microsecond, and on a quiet machine most other
// interruptions (a timer tick, a page fault) stay under it, while a stop for
// a read of the game's memory lasts from about 25 us. The bins are 5 us wide
// up to 1 ms and 100 us wide up to 20 ms, and the last holds everything longer.
const int STALL_MIN_US = 20;
const int FINE_BIN_US = 5;
const int FINE_LIMIT_US = 1000;
const int COARSE_BIN_US = 100;
const int COARSE_LIMIT_US = 20000;
const int FINE_BINS = (FINE_LIMIT_US - STALL_MIN_US) / FINE_BIN_US;
const int STALL_BINS = FINE_BINS + (COARSE_LIMIT_US - FINE_LIMIT_US) / COARSE_BIN_US + 1;
// A frame of a 60 Hz game: the pump runs once a frame.
const double FRAME_US = 1e6 / 60.0;
const DWORD HANDOVER_TIMEOUT_MS = 5000;

struct StallRecord {
    uint32_t bins[STALL_BINS];
    uint32_t gaps;
    double stalledUs;
    double longestUs;
    // Time in the message pump and in handing the record over: the loop's
    // own work, not counted as standing still.
    double pumpedUs;
    uint32_t frames;
    LONGLONG startTicks;
    LONGLONG endTicks;
};

struct FrameLoop {
    bool running;
    double usPerTick;
    StallRecord current;
    // Filled by the main thread when the command thread asks for it.
    StallRecord handed;
    volatile LONG wanted;
    volatile LONG quit;
    HANDLE handedOver;
};

FrameLoop g_loop = {};

int StallBin(double us) {
    if (us < FINE_LIMIT_US) {
        return static_cast<int>((us - STALL_MIN_US) / FINE_BIN_US);
    }
    if (us < COARSE_LIMIT_US) {
        return FINE_BINS + static_cast<int>((us - FINE_LIMIT_US) / COARSE_BIN_US);
    }
    return STALL_BINS - 1;
}

int BinStartUs(int bin) {
    if (bin < FINE_BINS) {
        return STALL_MIN_US + bin * FINE_BIN_US;
    }
    return FINE_LIMIT_US + (bin - FINE_BINS) * COARSE_BIN_US;
}

void CountStall(double us) {
    StallRecord& record = g_loop.current;
    ++record.bins[StallBin(us)];
    ++record.gaps;
    record.stalledUs += us;
    if (us > record.longestUs) {
        record.longestUs = us;
    }
}

void StartRecord(LONGLONG now) {
    std::memset(&g_loop.current, 0, sizeof g_loop.current);
    g_loop.current.startTicks = now;
}

// False once the window has gone.
bool PumpMessages() {
    MSG message;
    while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            return false;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return true;
}

// The end of a frame: the pump, and the record for the command thread if it
// asked. Returns false when the loop is to end.
bool EndFrame(LONGLONG now) {
    ++g_loop.current.frames;
    if (InterlockedCompareExchange(&g_loop.wanted, 0, 1) == 1) {
        g_loop.current.endTicks = now;
        g_loop.handed = g_loop.current;
        StartRecord(now);
        SetEvent(g_loop.handedOver);
    }
    return PumpMessages() && g_loop.quit == 0;
}

// The main thread's loop: read the clock, count a gap, and once a frame
// the pump. The time from before the frame's end to after it is left out.
void RunFrameLoop() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    g_loop.usPerTick = 1e6 / static_cast<double>(frequency.QuadPart);
    const LONGLONG frameTicks = static_cast<LONGLONG>(FRAME_US / g_loop.usPerTick);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    StartRecord(now.QuadPart);
    LONGLONG last = now.QuadPart;
    LONGLONG frameEnd = last + frameTicks;
    for (;;) {
        QueryPerformanceCounter(&now);
        const double gapUs = static_cast<double>(now.QuadPart - last) * g_loop.usPerTick;
        if (gapUs >= STALL_MIN_US) {
            CountStall(gapUs);
        }
        last = now.QuadPart;
        if (last >= frameEnd) {
            const bool going = EndFrame(last);
            QueryPerformanceCounter(&now);
            g_loop.current.pumpedUs += static_cast<double>(now.QuadPart - last) * g_loop.usPerTick;
            if (!going) {
                return;
            }
            last = now.QuadPart;
            frameEnd = last + frameTicks;
        }
    }
}

// "ok stalls seconds S frames F gaps N stalled-us T longest-us L pumped-us P
// bins FROM:COUNT,...": the gaps since the last answer (or the start), each
// bin named by the shortest gap it holds, in microseconds; "bins -" when
// there were none.
void AnswerStalls() {
    if (!g_loop.running) {
        Answer("error no frame loop (start with --frame-loop)");
        return;
    }
    ResetEvent(g_loop.handedOver);
    InterlockedExchange(&g_loop.wanted, 1);
    if (WaitForSingleObject(g_loop.handedOver, HANDOVER_TIMEOUT_MS) != WAIT_OBJECT_0) {
        InterlockedExchange(&g_loop.wanted, 0);
        Answer("error the frame loop did not answer");
        return;
    }
    const StallRecord& record = g_loop.handed;
    const double seconds =
        static_cast<double>(record.endTicks - record.startTicks) * g_loop.usPerTick / 1e6;
    std::printf("ok stalls seconds %.6f frames %lu gaps %lu stalled-us %.1f longest-us %.1f "
                "pumped-us %.1f bins ",
                seconds, static_cast<unsigned long>(record.frames),
                static_cast<unsigned long>(record.gaps), record.stalledUs, record.longestUs,
                record.pumpedUs);
    const char* separator = "";
    for (int bin = 0; bin < STALL_BINS; ++bin) {
        if (record.bins[bin] != 0) {
            std::printf("%s%d:%lu", separator, BinStartUs(bin),
                        static_cast<unsigned long>(record.bins[bin]));
            separator = ",";
        }
    }
    Answer("%s", record.gaps == 0 ? "-" : "");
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
    } else if (std::strcmp(command, "stalls") == 0 && count == 1) {
        AnswerStalls();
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

// With the frame loop, the commands are taken on this thread; the loop ends
// after "quit" or at the end of the input.
DWORD WINAPI RunCommandThread(LPVOID) {
    char line[512];
    while (std::fgets(line, sizeof line, stdin) != NULL && RunCommand(line)) {
    }
    InterlockedExchange(&g_loop.quit, 1);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    bool frameLoop = false;
    const char* eventsPath = NULL;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--class") == 0 && i + 1 < argc) {
            g_window.className = argv[++i];
        } else if (std::strcmp(argv[i], "--title") == 0 && i + 1 < argc) {
            g_window.title = argv[++i];
        } else if (std::strcmp(argv[i], "--frame-loop") == 0) {
            frameLoop = true;
        } else if (std::strcmp(argv[i], "--show") == 0) {
            g_window.shown = true;
        } else if (std::strcmp(argv[i], "--windowed") == 0) {
            g_window.windowed = true;
        } else if (std::strcmp(argv[i], "--borderless") == 0) {
            g_window.shown = true;
            g_window.borderless = true;
        } else if (std::strcmp(argv[i], "--events") == 0 && i + 1 < argc) {
            eventsPath = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: %s [--class NAME] [--title TEXT] [--frame-loop] [--show] "
                         "[--windowed] [--borderless] [--events FILE]\n",
                         argv[0]);
            return 2;
        }
    }
    if (eventsPath != NULL) {
        g_events = std::fopen(eventsPath, "w");
        if (g_events == NULL) {
            Answer("error cannot write \"%s\"", eventsPath);
            return 1;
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

    if (frameLoop) {
        g_window.handle = CreateGameWindow();
        g_loop.handedOver = CreateEventA(NULL, TRUE, FALSE, NULL);
        if (g_window.handle == NULL || g_loop.handedOver == NULL) {
            Answer("error no window");
            return 1;
        }
        g_loop.running = true;
        Answer("ready pid %lu frame-loop", static_cast<unsigned long>(GetCurrentProcessId()));
        CreateThread(NULL, 0, RunCommandThread, NULL, 0, NULL);
        RunFrameLoop();
        return 0;
    }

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
